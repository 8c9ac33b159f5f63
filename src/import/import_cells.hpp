#pragma once
// Reading the cells of an imported CSV row: column aliases, required text, yes/no words,
// numbers, header names, names looked up without regard to case, station and location kinds
// from a name, and the moment of an imported bill line. Every refusal of a row is a
// BadRequest "{file} line {n}: {message}".
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "core/util.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// One data row of an imported file: the file's name as sent, the physical line on which the
// row begins (from 1), its trimmed cells by normalised header name, and whether its numbers
// are written with a decimal comma (a file separated by ';', as spreadsheets export it where
// the comma is the decimal mark).
struct ImportRow {
    std::string file;
    std::int64_t line = 0;
    std::map<std::string, std::string, std::less<>> cells;
    bool decimal_comma = false;
};

using Aliases = std::initializer_list<std::string_view>;

// BadRequest "{file} line {n}: {message}".
Error row_error(const ImportRow& row, std::string_view message);

// A column's label in messages: the first alias with '_' shown as a blank.
std::string column_label(Aliases aliases);

// The first non-empty cell among the aliases, in their order; else the empty text.
std::string csv_column(const ImportRow& row, Aliases aliases);
// That cell, or the row error "{label} is empty".
Result<std::string> required_text(const ImportRow& row, Aliases aliases);
// none for an empty cell; yes for 1, y, yes, on, true; no for 0, n, no, off, false (any case);
// anything else is the row error "{label} should be yes or no, not "{value}"".
Result<std::optional<bool>> parse_yes_no(const ImportRow& row, Aliases aliases);
// none for an empty cell; else the number written with only its digits, '-' and '.' kept
// (currency words, blanks and thousands separators dropped), below 10^12 in size; anything
// else is the row error "{label} "{raw}" isn't a number". In a row with a decimal comma the
// comma marks the decimals and '.' or a blank groups thousands ("1.250,50" is 1250.5); a cell
// that could be read more than one way ("1.250", "1,250.50", "12.50") is refused, not guessed.
Result<std::optional<double>> parse_number(const ImportRow& row, Aliases aliases);

// A header cell as a column name: trimmed, lower-cased, without brackets, words joined by '_'
// and '-' turned into '_' ("Opening Stock (units)" is opening_stock_units).
std::string normalise_header(std::string_view text);

// Unicode lower- and upper-casing of UTF-8 text, one code point at a time.
std::string lower_text(std::string_view text);
std::string upper_text(std::string_view text);

// The tables the import looks names up in; the SQL names only these, never a request's text.
enum class NamedTable {
    users,
    areas,
    dining_tables,
    stock_items,
    stations,
    stock_locations,
    menu_categories,
    menu_items,
    modifiers,
};

// The id of the first row of the table whose name matches the trimmed name, compared with the
// engine's lower() (ASCII letters only), or none.
Result<std::optional<std::int64_t>> find_id_by_name(db::Connection& c, NamedTable table, std::string_view name);

// The first of the three kind words, in their order, that the upper-cased name contains;
// else "OTHER".
std::string kind_in_name(std::string_view name, const std::array<std::string_view, 3>& words);

// The UTC instant of a local date and time in the PC's time zone. A time that occurs twice
// takes the earlier instant; a time the clock skipped is read as UTC.
clock::WallTime local_to_utc(Day date, std::chrono::minutes time_of_day);

// When a bill line of a business day at a time of day happened: on the next calendar date when
// the time is earlier than the cut-off, else on the business day's own date.
clock::WallTime import_moment(Day business_day, std::chrono::minutes time_of_day, CutOff cutoff);
// The same as UTC text "%Y-%m-%dT%H:%M:%S.mmmZ".
std::string import_timestamp(Day business_day, std::chrono::minutes time_of_day, CutOff cutoff);

}  // namespace tapfold::server::api
