#pragma once
// The CSV import: POST /api/import/csv takes named files, works out each one's kind from its
// name, reads every file into rows, hashes the staff file's PINs, and only then takes its turn
// in the writers' queue to apply every file in kind order in one transaction, with one audit
// row. Either every file is applied or nothing is.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "import/import_files.hpp"
#include "import/import_kinds.hpp"

namespace tapfold::server {
struct ServerState;
}

namespace tapfold::server::api {

// One uploaded file: its name as the client has it (it may carry a folder path) and its text.
struct ImportFile {
    std::string name;
    std::string text;
    static constexpr std::string_view record_name = "ImportFile";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{
        field("name", &ImportFile::name),
        field("text", &ImportFile::text),
    };
};

struct ImportInput {
    std::vector<ImportFile> files;
    static constexpr std::string_view record_name = "ImportInput";
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{field("files", &ImportInput::files)};
};

// A file read into rows, with its kind (and for a staff file, its PINs already hashed), or the
// refusal of its text, answered when the run reaches the file so earlier files speak first.
struct ReadImportFile {
    std::string name;
    ImportKind kind = ImportKind::Venue;
    Result<ImportRows> rows;
    StaffPinHashes pin_hashes;
};

// The request's checks: at least one file, a kind for every name and no kind twice. The files
// sorted by kind.
Result<std::vector<std::pair<ImportKind, const ImportFile*>>> sort_import_files(const ImportInput& in);

// Reads every file (and hashes a staff file's PINs): the work that needs no database.
std::vector<ReadImportFile> read_import_files(const std::vector<std::pair<ImportKind, const ImportFile*>>& files);

// Applies the read files in their order on a connection inside an open write transaction,
// writes the one audit row, and answers each file's summary line.
Result<std::vector<std::string>> run_import(db::Connection& c, const Actor& actor,
                                            const std::vector<ReadImportFile>& files);

// POST /api/import/csv: {"done": [summary line, ...]} once everything is committed.
Result<Json> post_import_csv(ServerState& state, const Actor& actor, const ImportInput& in);

}  // namespace tapfold::server::api
