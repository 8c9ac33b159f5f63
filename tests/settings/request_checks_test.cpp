/*
 * Runs two input checks as plain function calls, with no server or database: one for printer
 * addresses and one for picture data URLs. Each test walks a table of inputs, and an optional in
 * each row says which outcome to expect. The two optionals read in opposite ways: an empty one
 * means refused for a printer address but accepted for a picture. Refusals must carry status 400
 * and an exact message.
 */
#include <gtest/gtest.h>

#include <optional>

#include "settings/branding.hpp"
#include "support/pictures.hpp"
#include "menu/menu_records.hpp"

using namespace tapfold::server::api;

namespace {

struct PrinterCase {
    std::string input;
    std::optional<std::string> stored;  // none: refused
};

TEST(PrinterAddress, CaseTable) {
    // Outer blanks are trimmed and the rest is stored as typed, so ":09100" keeps its zero and
    // ":+9100" its plus. The port is judged by value, from 1 to 65535, not by its number of
    // digits. A plus is accepted only in front of port digits, not in the host, and 100 characters
    // is the longest address taken.
    const std::vector<PrinterCase> cases = {
        {"", ""},
        {"   ", ""},
        {" 192.168.1.60 ", "192.168.1.60"},
        {"192.168.1.60:9100", "192.168.1.60:9100"},
        {"bar-printer", "bar-printer"},
        {"bar-printer:9100", "bar-printer:9100"},
        {"192.168.1.60:+9100", "192.168.1.60:+9100"},
        {"192.168.1.60:09100", "192.168.1.60:09100"},
        {"192.168.1.60:0", std::nullopt},
        {"192.168.1.60:65535", "192.168.1.60:65535"},
        {"192.168.1.60:65536", std::nullopt},
        {"192.168.1.60:", std::nullopt},
        {":9100", std::nullopt},
        {"a:b:9100", std::nullopt},
        {"192.168.1.60 9100", std::nullopt},
        {std::string(100, 'p'), std::string(100, 'p')},
        {std::string(101, 'p'), std::nullopt},
        // Beyond the table: a lone plus, a minus sign, a huge port, a slash, non-ASCII letters.
        {"printer:+", std::nullopt},
        {"printer:-9100", std::nullopt},
        {"printer:99999999999999999999", std::nullopt},
        {"printer:0000009100", "printer:0000009100"},
        {"printer/1", std::nullopt},
        {"caf\u00e9", std::nullopt},
        {"printer_2.local:1", "printer_2.local:1"},
        {"bar+printer", std::nullopt},
        {"bar+printer:9100", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: [" + c.input + "]");
        auto r = validate_printer_address(c.input);
        if (c.stored) {
            ASSERT_TRUE(r.has_value()) << r.error().debug();
            EXPECT_EQ(*r, *c.stored);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().status(), 400u);
            EXPECT_EQ(r.error().text, "a printer address looks like 192.168.1.60, or 192.168.1.60:9100 with its port");
        }
    }
}

struct ImageCase {
    std::string name;
    std::string text;
    Picture picture;
    std::optional<std::string> refusal;  // none: accepted
};

// The cases the HTTP tests can't reach (the background's limit lies past the body limit).
TEST(ImageDataUrl, PrefixAndLengthRules) {
    const std::string png = "data:image/png;base64,";
    const std::string jpeg = "data:image/jpeg;base64,";
    // n must be at least the prefix's length, or the unsigned subtraction wraps round to a huge
    // count. For 6,000,001 and the 23-character JPEG prefix it adds 5,999,978 letters.
    const auto exactly = [](const std::string& prefix, std::size_t n) { return prefix + std::string(n - prefix.size(), 'A'); };
    // Two cases fix the order of the checks. The x's are over the logo's limit but get the format
    // message, so the prefix comes before the length.
    const std::vector<ImageCase> cases = {
        {"png", test::picture_url(png), Picture::Logo, std::nullopt},
        {"webp", test::picture_url("data:image/webp;base64,"), Picture::Background, std::nullopt},
        {"gif", test::picture_url("data:image/gif;base64,"), Picture::Background, std::nullopt},
        {"jpeg", test::picture_url(jpeg), Picture::Logo, std::nullopt},
        {"a PNG's bytes under another image's prefix", jpeg + "iVBORw0KGgoA", Picture::Logo, std::nullopt},
        {"bare prefix", png, Picture::Logo, "the logo must be a PNG, JPEG, WebP or GIF image"},
        {"half a signature", "data:image/webp;base64,UklG", Picture::Background,
         "the background must be a PNG, JPEG, WebP or GIF image"},
        {"not base64", png + "iVBOR", Picture::Logo, "the logo must be a PNG, JPEG, WebP or GIF image"},
        {"short text", "data:image", Picture::Logo, "the logo must be a PNG, JPEG, WebP or GIF image"},
        {"empty", "", Picture::Logo, "the logo must be a PNG, JPEG, WebP or GIF image"},
        {"background up to its limit", test::picture_url(jpeg, 6'000'000), Picture::Background, std::nullopt},
        {"background one over", exactly(jpeg, 6'000'001), Picture::Background, "that background image is too large"},
        {"the prefix is checked before the length", std::string(1'500'001, 'x'), Picture::Logo,
         "the logo must be a PNG, JPEG, WebP or GIF image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit comes from facts while the sizes in the table are written out, so changing a
        // limit makes the boundary cases fail.
        const auto& f = facts(c.picture);
        auto r = check_image_data_url(c.text, f.longest, f.label);
        if (!c.refusal) {
            // The streamed part is evaluated only on failure, so error() is not called on an
            // accepted result.
            EXPECT_TRUE(r.has_value()) << r.error().debug();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().status(), 400u);
            EXPECT_EQ(r.error().text, *c.refusal);
        }
    }
}

}  // namespace
