#include "import/import_files.hpp"

#include <algorithm>
#include <utility>

#include <spdlog/fmt/fmt.h>

namespace tapfold::server::api {
namespace {

struct KindWord {
    std::string_view word;
    ImportKind kind;
};

// Tested in this order: "opening" before "stock", "recipe" before "menu" and "stock".
constexpr KindWord kKindWords[] = {
    {"venue", ImportKind::Venue},          {"setting", ImportKind::Venue},
    {"option", ImportKind::Options},       {"modifier", ImportKind::Options},
    {"staff", ImportKind::Staff},          {"table", ImportKind::Tables},
    {"floor", ImportKind::Tables},         {"supplier", ImportKind::Suppliers},
    {"opening", ImportKind::OpeningStock}, {"on-hand", ImportKind::OpeningStock},
    {"on_hand", ImportKind::OpeningStock}, {"recipe", ImportKind::Recipes},
    {"stock", ImportKind::Stock},          {"menu", ImportKind::Menu},
    {"sale", ImportKind::Sales},
};

struct RawRow {
    std::int64_t line = 0;
    std::vector<std::string> fields;
};

char choose_separator(std::string_view text) {
    auto first = text.substr(0, text.find_first_of("\r\n"));
    const auto semicolons = std::ranges::count(first, ';');
    const auto commas = std::ranges::count(first, ',');
    return semicolons > commas ? ';' : ',';
}

bool only_space(std::string_view s) { return trim_unicode(s).empty(); }

// Whether the character at i ends a physical line: a CR, or an LF that doesn't follow one.
bool ends_line(std::string_view text, std::size_t i) {
    return text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
}

// One pass over the characters; rows keep the physical line on which they begin. A line ends
// at a CR, an LF or a CRLF, whichever the file was saved with.
std::vector<RawRow> split_rows(std::string_view text, char sep) {
    std::vector<RawRow> rows;
    RawRow row{1, {}};
    std::string field;
    std::int64_t line = 1;
    bool quoted = false;
    auto end_field = [&] {
        row.fields.push_back(std::move(field));
        field.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            if (ch == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (ends_line(text, i)) ++line;
                field += ch;
            }
            continue;
        }
        if (ch == '"' && only_space(field)) {
            field.clear();
            quoted = true;
        } else if (ch == sep) {
            end_field();
        } else if (ch == '\r' || ch == '\n') {
            if (!ends_line(text, i)) continue;  // the LF of a CRLF
            end_field();
            rows.push_back(std::move(row));
            ++line;
            row = RawRow{line, {}};
        } else {
            field += ch;
        }
    }
    if (!field.empty() || !row.fields.empty()) {
        end_field();
        rows.push_back(std::move(row));
    }
    return rows;
}

// U+FFFD: what a reader puts in place of bytes it couldn't decode, so a file read in the wrong
// encoding before it came here. A name stored with it prints mangled until retyped by hand.
bool holds_unread_letters(std::string_view cell) { return cell.find("\xEF\xBF\xBD") != std::string_view::npos; }

Error unread_letters_error(const ImportRow& at, std::string_view what, std::string_view cell) {
    return row_error(at, fmt::format("{} \"{}\" has letters that couldn't be read: save the file as \"CSV UTF-8\" and "
                                     "choose it again",
                                     what, cell));
}

}  // namespace

std::optional<ImportKind> import_kind_from_file_name(std::string_view name) {
    const auto lowered = lower_text(name);
    const auto cut = lowered.find_last_of("/\\");
    const std::string_view base = cut == std::string::npos ? std::string_view(lowered) : std::string_view(lowered).substr(cut + 1);
    for (const auto& [word, kind] : kKindWords)
        if (base.find(word) != std::string_view::npos) return kind;
    return std::nullopt;
}

Result<std::vector<ImportRow>> read_import_file(std::string_view name, std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const char sep = choose_separator(text);
    auto raw = split_rows(text, sep);
    std::erase_if(raw, [](RawRow& r) {
        bool blank = true;
        for (auto& f : r.fields) {
            f = std::string(trim_unicode(f));
            blank = blank && f.empty();
        }
        return blank;
    });
    if (raw.empty()) return fail(Error::bad_request(fmt::format("{} is empty", name)));
    // A file sent to be imported that imports nothing is a mistake to show, not a success.
    if (raw.size() == 1) return fail(Error::bad_request(fmt::format("{} has no rows to import", name)));
    if (raw.size() - 1 > kMaxImportRows)
        return fail(Error::bad_request(fmt::format("{} has more than {} lines", name, kMaxImportRows)));

    std::vector<std::string> header;
    for (const auto& f : raw.front().fields) {
        if (holds_unread_letters(f)) return fail(unread_letters_error({std::string(name), raw.front().line}, "the heading", f));
        header.push_back(normalise_header(f));
    }
    std::vector<ImportRow> rows;
    rows.reserve(raw.size() - 1);
    for (auto it = raw.begin() + 1; it != raw.end(); ++it) {
        ImportRow row{std::string(name), it->line, {}, sep == ';'};
        const auto n = std::min(header.size(), it->fields.size());
        for (std::size_t i = 0; i < n; ++i) {
            // A column without a heading is never read, so what it holds is never stored.
            if (!header[i].empty() && holds_unread_letters(it->fields[i]))
                return fail(unread_letters_error(row, column_label({header[i]}), it->fields[i]));
            // A later column of the same name wins, even when it is empty.
            row.cells.insert_or_assign(header[i], std::move(it->fields[i]));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tapfold::server::api
