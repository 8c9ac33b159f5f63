#include "import/import_cells.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <ctime>
#include <cwctype>
#include <locale.h>

#include <spdlog/fmt/fmt.h>

namespace tapfold::server::api {
namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The C library's Unicode case tables, whatever locale the process runs in.
locale_t utf8_locale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

template <class Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp;
        const auto len = decode_utf8(text, cp);
        if (len == 0) {  // a stray byte stays as it is
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        append_utf8(out, static_cast<char32_t>(map(static_cast<wint_t>(cp), utf8_locale())));
        text.remove_prefix(len);
    }
    return out;
}

bool is_space_at(std::string_view text, std::size_t& len) {
    char32_t cp;
    len = decode_utf8(text, cp);
    if (len == 0) {
        len = 1;
        return false;
    }
    return trim_unicode(text.substr(0, len)).empty();
}

// "-" at most once and first, digits with at most one '.', at least one digit.
bool is_plain_decimal(std::string_view s) {
    if (s.starts_with('-')) s.remove_prefix(1);
    int digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++points;
        else return false;
    }
    return digits > 0 && points <= 1;
}

// A cell written with a decimal point: its digits, '-' and '.'; all else is dropped.
std::string point_marks(std::string_view cell) {
    std::string kept;
    for (char c : cell)
        if (is_ascii_digit(c) || c == '-' || c == '.') kept += c;
    return kept;
}

// A cell written with a decimal comma: its digits, '-', ',' and '.', and ' ' for any blank
// (group marks include the no-break spaces), trimmed; letters and currency words are dropped.
std::string comma_marks(std::string_view cell) {
    std::string kept;
    while (!cell.empty()) {
        std::size_t len;
        const char c = cell.front();
        if (is_space_at(cell, len)) kept += ' ';
        else if (len == 1 && (is_ascii_digit(c) || c == '-' || c == ',' || c == '.')) kept += c;
        cell.remove_prefix(len);
    }
    return std::string(trim_unicode(kept));
}

// Digits grouped in thousands by one mark: a first group of one to three digits not starting
// with 0, then at least one group of exactly three.
bool is_grouped(std::string_view whole, char mark) {
    std::size_t groups = 0, digits = 0;
    if (whole.starts_with('0')) return false;
    for (char c : whole) {
        if (c == mark) {
            if (digits == 0 || digits > 3 || (groups > 0 && digits != 3)) return false;
            ++groups;
            digits = 0;
        } else if (is_ascii_digit(c)) {
            ++digits;
        } else {
            return false;
        }
    }
    return groups > 0 && digits == 3;
}

// "3,50", "1.250,50" and "1 250,50" as "3.50", "1250.50" and "1250.50"; none when the marks
// don't read one way only: a second comma, a mark after the comma, marks of two kinds, groups
// not of three, or a lone '.' and no comma ("1.250" may be one and a quarter).
std::optional<std::string> from_decimal_comma(std::string_view s) {
    std::string plain;
    if (s.starts_with('-')) {
        plain = "-";
        s.remove_prefix(1);
    }
    const auto comma = s.find(',');
    const auto whole = s.substr(0, comma);
    const auto fraction = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    if (!std::ranges::all_of(fraction, is_ascii_digit)) return std::nullopt;
    if (std::ranges::all_of(whole, is_ascii_digit)) {
        plain += whole;
    } else {
        const char mark = whole.find('.') != std::string_view::npos ? '.' : ' ';
        if (!is_grouped(whole, mark)) return std::nullopt;
        if (comma == std::string_view::npos && mark == '.' && std::ranges::count(whole, '.') == 1) return std::nullopt;
        for (char c : whole)
            if (c != mark) plain += c;
    }
    if (comma != std::string_view::npos) (plain += '.') += fraction;
    return plain;
}

std::string_view table_name(NamedTable t) {
    switch (t) {
        case NamedTable::users: return "users";
        case NamedTable::areas: return "areas";
        case NamedTable::dining_tables: return "dining_tables";
        case NamedTable::stock_items: return "stock_items";
        case NamedTable::stations: return "stations";
        case NamedTable::stock_locations: return "stock_locations";
        case NamedTable::menu_categories: return "menu_categories";
        case NamedTable::menu_items: return "menu_items";
        case NamedTable::modifiers: return "modifiers";
    }
    return "users";
}

}  // namespace

Error row_error(const ImportRow& row, std::string_view message) {
    return Error::bad_request(fmt::format("{} line {}: {}", row.file, row.line, message));
}

std::string column_label(Aliases aliases) {
    std::string label(aliases.size() ? *aliases.begin() : std::string_view{});
    for (char& c : label)
        if (c == '_') c = ' ';
    return label;
}

std::string csv_column(const ImportRow& row, Aliases aliases) {
    for (auto alias : aliases) {
        auto it = row.cells.find(alias);
        if (it != row.cells.end() && !it->second.empty()) return it->second;
    }
    return {};
}

Result<std::string> required_text(const ImportRow& row, Aliases aliases) {
    auto cell = csv_column(row, aliases);
    if (cell.empty()) return fail(row_error(row, column_label(aliases) + " is empty"));
    return cell;
}

Result<std::optional<bool>> parse_yes_no(const ImportRow& row, Aliases aliases) {
    const auto value = lower_text(csv_column(row, aliases));
    if (value.empty()) return std::optional<bool>{};
    for (auto yes : {"1", "y", "yes", "on", "true"})
        if (value == yes) return std::optional<bool>{true};
    for (auto no : {"0", "n", "no", "off", "false"})
        if (value == no) return std::optional<bool>{false};
    return fail(row_error(row, fmt::format("{} should be yes or no, not \"{}\"", column_label(aliases), value)));
}

Result<std::optional<double>> parse_number(const ImportRow& row, Aliases aliases) {
    const auto raw = csv_column(row, aliases);
    if (raw.empty()) return std::optional<double>{};
    const auto plain = row.decimal_comma ? from_decimal_comma(comma_marks(raw)) : std::optional(point_marks(raw));
    if (plain && is_plain_decimal(*plain)) {
        // from_chars, not strtod: the desktop toolkit sets the process's locale, and with it
        // strtod's decimal mark.
        double v = 0;
        const auto end = plain->data() + plain->size();
        const auto [stop, ec] = std::from_chars(plain->data(), end, v);
        if (ec == std::errc{} && stop == end && std::isfinite(v) && std::fabs(v) < 1e12) return std::optional<double>{v};
    }
    return fail(row_error(row, fmt::format("{} \"{}\" isn't a number", column_label(aliases), raw)));
}

std::string normalise_header(std::string_view text) {
    const auto lowered = lower_text(trim_unicode(text));
    std::string out;
    bool in_space = false;
    std::string_view rest = lowered;
    while (!rest.empty()) {
        std::size_t len;
        if (is_space_at(rest, len)) {
            in_space = true;
        } else if (rest.front() != '(' && rest.front() != ')') {
            if (in_space && !out.empty()) out += '_';
            in_space = false;
            out += rest.substr(0, len);
        }
        rest.remove_prefix(len);
    }
    for (char& c : out)
        if (c == '-') c = '_';
    return out;
}

std::string lower_text(std::string_view text) { return map_case(text, towlower_l); }
std::string upper_text(std::string_view text) { return map_case(text, towupper_l); }

Result<std::optional<std::int64_t>> find_id_by_name(db::Connection& c, NamedTable table, std::string_view name) {
    auto st = c.prepare_cached(fmt::format("SELECT id FROM {} WHERE lower(name) = lower(?1)", table_name(table)));
    if (!st) return fail(st.error());
    st->bind(1, trim_unicode(name));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{st->int64(0)};
}

std::string kind_in_name(std::string_view name, const std::array<std::string_view, 3>& words) {
    const auto upper = upper_text(name);
    for (auto w : words)
        if (upper.find(w) != std::string::npos) return std::string(w);
    return "OTHER";
}

clock::WallTime local_to_utc(Day date, std::chrono::minutes time_of_day) {
    using namespace std::chrono;
    // The wall time read as if it were UTC; each offset in force a day either side gives a
    // candidate instant, kept when the zone shows exactly that wall time at it.
    const auto naive = sys_days{date} + time_of_day;
    const std::time_t n = system_clock::to_time_t(time_point_cast<system_clock::duration>(naive));
    std::optional<std::time_t> best;
    for (std::time_t probe : {n - 86400, n + 86400}) {
        std::tm tm{};
        if (!localtime_r(&probe, &tm)) continue;
        const std::time_t candidate = n - tm.tm_gmtoff;
        std::tm back{};
        if (!localtime_r(&candidate, &back)) continue;
        if (timegm(&back) == n && (!best || candidate < *best)) best = candidate;
    }
    return system_clock::from_time_t(best.value_or(n));
}

clock::WallTime import_moment(Day business_day, std::chrono::minutes time_of_day, CutOff cutoff) {
    const std::chrono::minutes cut{cutoff.hour * 60 + cutoff.minute};
    return local_to_utc(time_of_day < cut ? day_after(business_day) : business_day, time_of_day);
}

std::string import_timestamp(Day business_day, std::chrono::minutes time_of_day, CutOff cutoff) {
    return clock::utc_stamp(import_moment(business_day, time_of_day, cutoff));
}

}  // namespace tapfold::server::api
