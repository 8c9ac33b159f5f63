#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace tapfold::test {

// A file's whole content; empty when it can't be read.
std::string read_file(const std::filesystem::path& p);

// Every entry under the folder, by path, with what it holds (a file its content, a link where
// it leads): two looks that are equal saw the folder left as it was.
std::map<std::string, std::string> everything_in(const std::filesystem::path& dir);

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
