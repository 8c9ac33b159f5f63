#pragma once
#include <span>
#include <string_view>

namespace tapfold::server {

// One file of the built web client, compiled into the program.
struct EmbeddedFile {
    std::string_view path;  // relative, with '/' separators
    std::string_view data;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

}  // namespace tapfold::server
