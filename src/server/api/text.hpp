#pragma once
// Small text helpers shared by the request checks.
#include <string>
#include <string_view>

namespace tapfold::server::api {

// Removes white space in the Unicode sense (the White_Space property: ASCII blanks and
// controls 9-13, NEL, no-break space, the typographic spaces, line and paragraph separators,
// the ideographic space) from both ends of UTF-8 text.
std::string_view trim(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim(s)); }

}  // namespace tapfold::server::api
