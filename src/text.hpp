#pragma once
// Small text helpers shared below the server layer.
#include <cctype>
#include <string_view>

namespace tapfold {

// The text without ASCII white space at either end.
inline std::string_view trim_ascii(std::string_view s) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace tapfold
