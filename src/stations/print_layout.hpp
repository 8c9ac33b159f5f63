#pragma once
// The ESC/POS bytes of a station ticket and of a station's test page. Text goes in only
// through push_printer_line, folded to printable ASCII, so no name or note can ever carry a
// printer command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.hpp"

namespace tapfold::server {

// One line of a ticket as printed.
struct TicketPrintLine {
    std::int64_t quantity = 0;  // always positive: a void slip prints what was voided
    std::string name;
    std::string modifiers;  // '' when none
    std::string note;       // the line's note, or a void slip's reason
};

// A ticket as the printer gets it.
struct TicketPrint {
    std::string printer;       // the station's printer address, '' when none
    std::string station_name;  // as stored
    std::int64_t ticket_no = 0;
    bool is_void = false;
    std::string label;  // the bill's label, or its kind when it has none
    std::int64_t order_no = 0;
    std::int64_t covers = 0;
    std::string sender;      // who sent it, '' when unknown
    std::string created_at;  // UTC, as stored
    std::int64_t order_id = 0;
    std::optional<std::string> printed_at;  // its last good print, none when never printed
    std::vector<TicketPrintLine> lines;
};

// Appends the text folded to printable ASCII (a line feed stays a line feed; a few accented
// letters and typographic marks take their plain form; anything else, one "?" per character),
// then a line feed.
void push_printer_line(std::string& buffer, std::string_view text);

// The text in capitals as the printer can show it: letters take their capital before folding
// (é -> E, ß -> SS), so the station line reads as the name does.
std::string printer_capitals(std::string_view text);

// The local clock time "%H:%M" of a stored RFC 3339 time; '' when it doesn't read as one.
std::string ticket_time(std::string_view created_at);

// The whole ticket: head, lines, four feeds and the cut.
std::string ticket_bytes(const TicketPrint& ticket);

// The station's test page, dated with the given local time.
std::string build_test_print_page(std::string_view station_name, const clock::LocalDateTime& now);

}  // namespace tapfold::server
