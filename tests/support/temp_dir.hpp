#pragma once
#include <filesystem>
#include <string>

namespace tapfold::test {

// A file's whole content; empty when it can't be read.
std::string read_file(const std::filesystem::path& p);

// A fresh folder under the system's temporary folder, removed when dropped.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tapfold::test
