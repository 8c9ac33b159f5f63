#pragma once
// The program's entry and set-up sequence.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace tapfold {

struct Options {
    bool headless = false;
    std::optional<std::filesystem::path> data_dir;  // replaces the per-user data folder
    std::uint16_t first_port = 8150;
};

// Reads "tapfold [--headless] [--data-dir DIR] [--port N]"; an error text for anything else.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// The per-user data folder: $XDG_DATA_HOME/tapfold, else ~/.local/share/tapfold.
Result<std::filesystem::path> default_data_dir();

// Runs the program; answers the process exit code.
int run(int argc, char** argv);

}  // namespace tapfold
