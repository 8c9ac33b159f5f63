#pragma once
// The files of a CSV import: what kind each is from its name, and a file's text read into rows.
// Pure work on text; nothing here touches the database.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "import/import_cells.hpp"

namespace tapfold::server::api {

// What a file holds, in the order the files are applied: each kind may look up what the kinds
// before it wrote.
enum class ImportKind { Venue, Options, Staff, Tables, Suppliers, Stock, Menu, Recipes, OpeningStock, Sales };

// The kind from the words of the file's name (the part after its last folder separator,
// lower-cased, extension included), tested in a fixed order; none when no word is there.
std::optional<ImportKind> import_kind_from_file_name(std::string_view name);

// The most data rows one file may hold.
inline constexpr std::size_t kMaxImportRows = 20000;

// A file's data rows, after its header. A file of blank lines is BadRequest "{name} is
// empty", a header alone "{name} has no rows to import"; more than kMaxImportRows data rows is
// BadRequest "{name} has more than 20000 lines". A byte-order mark is skipped; lines end at CR,
// LF or CRLF; the separator is ';' when the first line holds more of them than commas, else
// ',', and the rows of a ';' file read numbers with a decimal comma; quoted fields may hold
// separators, line breaks and doubled quotes. A cell holding the replacement mark U+FFFD (a
// file read in the wrong encoding on its way here) is refused by its file, line and column.
Result<std::vector<ImportRow>> read_import_file(std::string_view name, std::string_view text);

}  // namespace tapfold::server::api
