#pragma once
// Fields of a log event beside its message ("screen", say). spdlog events carry none, so a
// caller puts them around one log call with EventFields, and the layers that run on the same
// thread during that call read them with current_event_fields().
#include <string>
#include <vector>

namespace zelwyn {

struct EventField {
    std::string name;
    std::string value;
};

class EventFields {
public:
    explicit EventFields(std::vector<EventField> fields);
    ~EventFields();
    EventFields(const EventFields&) = delete;
    EventFields& operator=(const EventFields&) = delete;

private:
    std::vector<EventField> outer_;  // an enclosing call's fields, back when this one ends
};

// The fields of the event being logged on this thread; empty outside an EventFields.
const std::vector<EventField>& current_event_fields();

}  // namespace zelwyn
