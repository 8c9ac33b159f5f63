#pragma once
// data: URLs of pictures as the server checks them: strict base64 of bytes that begin with
// the file signature their prefix names.
#include <cstddef>
#include <string>
#include <string_view>

namespace tapfold::test {

// The prefix ("data:image/png;base64,", or jpeg, webp, gif) and the base64 of its format's
// signature, padded with zero bytes to `length` characters in all or as near below it as
// base64 allows (the bare signature when `length` is smaller).
inline std::string picture_url(std::string_view prefix, std::size_t length = 0) {
    std::string url(prefix);
    if (prefix.find("png") != std::string_view::npos) url += "iVBORw0KGgoA";
    else if (prefix.find("jpeg") != std::string_view::npos) url += "/9j/4AAA";
    else if (prefix.find("webp") != std::string_view::npos) url += "UklGRgAAAABXRUJQ";
    else url += "R0lGODlh";
    while (url.size() + 4 <= length) url += "AAAA";
    return url;
}

}  // namespace tapfold::test
