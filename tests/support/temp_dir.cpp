/*
 * Gives tests a private folder that cleans up after itself, and reads files or whole trees into
 * memory for comparison.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tapfold::test {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> everything_in(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string& what = out[e.path().string()];
        // Links are checked first, since is_directory and is_regular_file follow them and would
        // report the target instead.
        if (e.is_symlink()) what = "link to " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory()) what = "folder";
        else if (e.is_regular_file()) what = "file: " + read_file(e.path());
        else what = "other";
    }
    return out;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in this buffer with a unique ending, so the string
    // must be writable and is read back afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tapfold-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tapfold::test
