/*
 * Calls check_settings_input directly on records built in memory, with no server, JSON or database
 * in between. Each case takes valid_input, applies one change function and passes the result to
 * the check, which gives back either an error with a status and text or the normalised record. One
 * table covers refusals and their order, the other what accepted values turn into. keep_digits,
 * which strips a number down to its digits, is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include <functional>

#include "server/api/settings.hpp"

using tapfold::server::api::check_settings_input;
using tapfold::server::api::keep_digits;
using tapfold::server::api::SettingsInput;

namespace {

// Sets only the three required texts and leaves the rest at the record's own defaults. It must
// pass the check unchanged, or a refusal could no longer be put down to a case's change.
SettingsInput valid_input() {
    SettingsInput in;
    in.venue_name = "Lagoon Lounge";
    in.currency = "Le";
    in.day_cutoff = "06:00";
    return in;
}

const std::string kWhatsappMessage = "give the owner's WhatsApp number with the country code, e.g. 23276123456";

// The change function edits a fresh valid record in place, so cases can't affect each other. A
// function can also set members to values that have no JSON form.
struct Refusal {
    std::string name;
    std::function<void(SettingsInput&)> change;
    std::string message;
};

// The check stops at the first failing rule and reports only that one, so a record with several
// faults gets a single message.
TEST(SettingsChecks, RefusalsComeInTheirOrderWithTheirMessages) {
    // The cut-off must have two digits, a colon and two digits within the day: "7:30", "07:30:00",
    // "24:00" and "07:60" each break one part of that. The infinite gate fee can be tried only at
    // this level, since JSON has no way to write infinity.
    const std::vector<Refusal> cases = {
        {"venue name of spaces", [](auto& in) { in.venue_name = "   "; }, "the venue name is required"},
        {"venue name before currency",
         [](auto& in) {
             // Both required texts are blank, and the message must name the venue, which is
             // checked first.
             in.venue_name = "";
             in.currency = "";
         },
         "the venue name is required"},
        {"empty currency", [](auto& in) { in.currency = " \t"; }, "the currency symbol is required"},
        {"tax above 100", [](auto& in) { in.tax_rate = 100.5; }, "tax and service charge must be between 0 and 100 percent"},
        {"negative service", [](auto& in) { in.service_charge_rate = -1; },
         "tax and service charge must be between 0 and 100 percent"},
        {"cut-off with a dot", [](auto& in) { in.day_cutoff = "7.30"; }, "the day cut-off must look like 06:00"},
        {"cut-off 24:00", [](auto& in) { in.day_cutoff = "24:00"; }, "the day cut-off must look like 06:00"},
        {"cut-off with seconds", [](auto& in) { in.day_cutoff = "07:30:00"; }, "the day cut-off must look like 06:00"},
        {"cut-off minute 60", [](auto& in) { in.day_cutoff = "07:60"; }, "the day cut-off must look like 06:00"},
        {"cut-off of one-digit hour", [](auto& in) { in.day_cutoff = "7:30"; }, "the day cut-off must look like 06:00"},
        {"cut-off empty", [](auto& in) { in.day_cutoff = ""; }, "the day cut-off must look like 06:00"},
        {"cut-off before gate fee",
         [](auto& in) {
             // Two faults again: the cut-off comes before the gate fee, so the fee of -1 goes
             // unmentioned.
             in.day_cutoff = "late";
             in.door_fee = -1;
         },
         "the day cut-off must look like 06:00"},
        {"gate fee over the top", [](auto& in) { in.door_fee = 100'000'000.5; }, "the gate fee doesn't look right"},
        {"negative gate fee", [](auto& in) { in.door_fee = -1; }, "the gate fee doesn't look right"},
        {"infinite gate fee", [](auto& in) { in.door_fee = std::numeric_limits<double>::infinity(); },
         "the gate fee doesn't look right"},
        {"seven digits", [](auto& in) { in.owner_whatsapp = "+232 76 12"; }, kWhatsappMessage},
        {"sixteen digits", [](auto& in) { in.owner_whatsapp = "1234567890123456"; }, kWhatsappMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = valid_input();
        c.change(in);
        auto r = check_settings_input(in);
        // ASSERT ends the test if the record was accepted, since there would be no error for the
        // next lines to read.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().status(), 400u);
        // The bare text, without the "bad request: " that the HTTP answer puts in front of it.
        EXPECT_EQ(r.error().text, c.message);
    }
}

// A pair of functions: change prepares the input, and check looks at the record that came back, so
// each case can compare just the members it touches.
struct Accepted {
    std::string name;
    std::function<void(SettingsInput&)> change;
    std::function<void(const SettingsInput&)> check;
};

// Expectations are made on the returned record and not on the input, because that is where the
// trimmed and reduced values are.
TEST(SettingsChecks, AcceptedValuesAreNormalised) {
    const std::vector<Accepted> cases = {
        {"texts are trimmed of Unicode white space",
         [](auto& in) {
             // U+00A0 is a no-break space and U+3000 an ideographic space. Both take several bytes
             // in UTF-8, so trimming byte by byte for ASCII blanks would leave them in place.
             in.venue_name = "\u00a0 Lagoon \u3000";
             in.tagline = " by the sea\n";
             in.address = "\t12 Beach Rd ";
             in.phone = " 076 ";
             in.email = " a@b.sl ";
             in.currency = " Le ";
             in.receipt_note = "\u2003Thanks\u2003";
         },
         [](const auto& out) {
             EXPECT_EQ(out.venue_name, "Lagoon");
             EXPECT_EQ(out.tagline, "by the sea");
             // Only the ends are trimmed; the spaces inside the address stay.
             EXPECT_EQ(out.address, "12 Beach Rd");
             EXPECT_EQ(out.phone, "076");
             EXPECT_EQ(out.email, "a@b.sl");
             EXPECT_EQ(out.currency, "Le");
             EXPECT_EQ(out.receipt_note, "Thanks");
         }},
        {"a blank tax label becomes GST", [](auto& in) { in.tax_label = "  "; },
         [](const auto& out) { EXPECT_EQ(out.tax_label, "GST"); }},
        {"a tax label is trimmed", [](auto& in) { in.tax_label = " VAT "; },
         [](const auto& out) { EXPECT_EQ(out.tax_label, "VAT"); }},
        {"the cut-off is trimmed", [](auto& in) { in.day_cutoff = " 07:30 "; },
         [](const auto& out) { EXPECT_EQ(out.day_cutoff, "07:30"); }},
        {"cut-off bounds", [](auto& in) { in.day_cutoff = "23:59"; },
         [](const auto& out) { EXPECT_EQ(out.day_cutoff, "23:59"); }},
        {"rate bounds pass",
         [](auto& in) {
             // Both ends of the range are allowed: 100 and 0 pass, while 100.5 and -1 are refused
             // in the table above.
             in.tax_rate = 100;
             in.service_charge_rate = 0;
         },
         [](const auto& out) {
             EXPECT_EQ(out.tax_rate, 100);
             EXPECT_EQ(out.service_charge_rate, 0);
         }},
        {"gate fee bounds pass", [](auto& in) { in.door_fee = 100'000'000; },
         [](const auto& out) { EXPECT_EQ(out.door_fee, 100'000'000); }},
        {"a zero gate fee passes", [](auto& in) { in.door_fee = 0; },
         [](const auto& out) { EXPECT_EQ(out.door_fee, 0); }},
        {"WhatsApp keeps its digits", [](auto& in) { in.owner_whatsapp = "+232 (76) 123-456"; },
         [](const auto& out) { EXPECT_EQ(out.owner_whatsapp, "23276123456"); }},
        {"eight and fifteen digits pass", [](auto& in) { in.owner_whatsapp = "123456789012345"; },
         [](const auto& out) { EXPECT_EQ(out.owner_whatsapp, "123456789012345"); }},
        {"a WhatsApp text without digits clears the number", [](auto& in) { in.owner_whatsapp = "none"; },
         [](const auto& out) { EXPECT_EQ(out.owner_whatsapp, ""); }},
        {"the kept members stay absent",
         [](auto& in) {
             // Empties the optionals explicitly, so the case holds whatever the record's defaults
             // are.
             in.usd_enabled.reset();
             in.door_fee.reset();
             in.owner_whatsapp.reset();
         },
         [](const auto& out) {
             // Tests for absence, not for false or 0. If the check filled in a value here, the
             // caller could no longer tell that the stored one should be kept.
             EXPECT_FALSE(out.usd_enabled);
             EXPECT_FALSE(out.door_fee);
             EXPECT_FALSE(out.owner_whatsapp);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = valid_input();
        c.change(in);
        auto r = check_settings_input(in);
        // GoogleTest evaluates the streamed part only when the assertion fails, so error() is
        // called only when there is an error.
        ASSERT_TRUE(r.has_value()) << r.error().debug();
        c.check(*r);
    }
}

// The filter looks for the ASCII characters 0 to 9 and not for digits in the Unicode sense.
// Spaces, signs and letters go, and the remaining digits keep their order.
TEST(SettingsChecks, KeepDigitsDropsEverythingButAsciiDigits) {
    EXPECT_EQ(keep_digits("+232 76-123 456"), "23276123456");
    EXPECT_EQ(keep_digits("\u0662\u0663 12"), "12");  // Arabic-Indic digits are dropped
    // No digits give an empty text and not an error. A WhatsApp entry such as "none" can clear the
    // number because of this.
    EXPECT_EQ(keep_digits(""), "");
}

}  // namespace
