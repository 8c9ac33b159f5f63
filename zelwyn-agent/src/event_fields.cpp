/*
 * Keeps the calling thread's event fields in a thread-local vector, which nested EventFields
 * objects swap out and put back in turn.
 */
#include "event_fields.hpp"

#include <utility>

namespace zelwyn {
namespace {

thread_local std::vector<EventField> t_fields;

}  // namespace

EventFields::EventFields(std::vector<EventField> fields) : outer_(std::exchange(t_fields, std::move(fields))) {}

EventFields::~EventFields() { t_fields = std::move(outer_); }

const std::vector<EventField>& current_event_fields() { return t_fields; }

}  // namespace zelwyn
