#pragma once
// Whole files as text, for the agent's tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tapfold::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tapfold::test
