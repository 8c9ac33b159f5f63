#pragma once
// The little Unicode the server needs: counting scalar values of UTF-8 text, the White_Space
// property, and trimming by it.
#include <cstddef>
#include <string_view>

namespace tapfold::server {

// The number of Unicode scalar values; a byte that starts no valid sequence counts as one.
std::size_t scalar_count(std::string_view utf8);
// Characters with the Unicode White_Space property (space, tab, line breaks, no-break space, ...).
bool is_white_space(char32_t c);
bool has_white_space(std::string_view utf8);
// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace tapfold::server
