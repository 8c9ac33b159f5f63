/*
 * Builds, in memory, the byte strings that make a receipt printer print a kitchen ticket or a test
 * page. Text and commands take separate paths: text is decoded from UTF-8, folded character by
 * character and ended with a line feed, while command constants are appended to the buffer as they
 * are. The station name is capitalised first, because folding would lose the accents that decide
 * its capital. Printer modes such as size, alignment and bold stay on until changed, so the order
 * of the appends is the layout. No state is kept between calls.
 */
#include "stations/print_layout.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <spdlog/fmt/fmt.h>

#include "core/util.hpp"

namespace tapfold::server {
namespace {

// Command bytes must be appended with +=, since push_printer_line would turn the leading 0x1B or
// 0x1D into "?".
constexpr std::string_view kInitialise = "\x1B\x40";
constexpr std::string_view kCentre = "\x1B\x61\x01";
// The explicit length keeps the closing zero byte: built from the literal alone, a string_view
// ends at the first NUL and the command would lose its argument.
constexpr std::string_view kLeft = std::string_view("\x1B\x61\x00", 3);
constexpr std::string_view kDoubleSize = "\x1D\x21\x11";
constexpr std::string_view kNormalSize = std::string_view("\x1D\x21\x00", 3);
constexpr std::string_view kReverseOn = "\x1D\x42\x01";
constexpr std::string_view kReverseOff = std::string_view("\x1D\x42\x00", 3);
constexpr std::string_view kBoldOn = "\x1B\x45\x01";
constexpr std::string_view kBoldOff = std::string_view("\x1B\x45\x00", 3);
constexpr std::string_view kFeedAndCut = std::string_view("\n\n\n\n\x1D\x56\x42\x00", 8);
constexpr std::string_view kVoidBanner = " VOID - DO NOT MAKE ";
const std::string kRule(42, '-');

// One character as the printer shows it.
char fold_char(char32_t c) {
    // Control bytes other than the line feed fall through to "?", ESC and GS among them, which is
    // what keeps commands out of text. A line feed inside a name or note does break the printed
    // line.
    if ((c >= 0x20 && c <= 0x7E) || c == 0x0A) return static_cast<char>(c);
    switch (c) {
        case 0xB7: case 0x2013: case 0x2014: case 0x2022: return '-';
        case 0x2018: case 0x2019: return '\'';
        case 0x201C: case 0x201D: return '"';
        case 0xE7: return 'c';
        case 0xF1: return 'n';
        default: break;
    }
    if (c >= 0xC0 && c <= 0xC4) return 'A';
    if (c >= 0xC8 && c <= 0xCB) return 'E';
    if (c >= 0xE0 && c <= 0xE4) return 'a';
    if (c >= 0xE8 && c <= 0xEB) return 'e';
    if (c >= 0xEC && c <= 0xEF) return 'i';
    if (c >= 0xF2 && c <= 0xF6) return 'o';
    if (c >= 0xF9 && c <= 0xFC) return 'u';
    return '?';
}

// Calls fn for each character of UTF-8 text; a byte that starts no well-formed sequence is a
// character of its own, which no printer can show.
template <class F>
void for_each_char(std::string_view text, F&& fn) {
    while (!text.empty()) {
        char32_t c = 0;
        const auto len = api::decode_utf8(text, c);
        // A bad byte becomes U+FFFD, which folds to "?". Dropping one byte then guarantees
        // progress, and decoding resumes at the very next byte.
        fn(len == 0 ? char32_t{0xFFFD} : c);
        text.remove_prefix(len == 0 ? 1 : len);
    }
}

// Letters whose capital is more than one character, or lies in ASCII although the letter
// doesn't, with that capital already folded (ß -> SS, the fi ligature -> FI, Greek letters
// with iota subscript -> two characters the printer can't show).
struct CapitalOf {
    char32_t first;
    char32_t last;
    std::string_view folded;
};
// Ranges are inclusive and don't overlap, so their order is free. The folded text skips fold_char
// and must itself be printable ASCII, with one "?" for each capital character that can't be shown.
constexpr std::array kSpecialCapitals = std::to_array<CapitalOf>({
    {0x00DF, 0x00DF, "SS"},   {0x0131, 0x0131, "I"},    {0x0149, 0x0149, "?N"},   {0x017F, 0x017F, "S"},
    {0x01F0, 0x01F0, "J?"},   {0x0390, 0x0390, "???"},  {0x03B0, 0x03B0, "???"},  {0x0587, 0x0587, "??"},
    {0x1E96, 0x1E96, "H?"},   {0x1E97, 0x1E97, "T?"},   {0x1E98, 0x1E98, "W?"},   {0x1E99, 0x1E99, "Y?"},
    {0x1E9A, 0x1E9A, "A?"},   {0x1F50, 0x1F50, "??"},   {0x1F52, 0x1F52, "???"},  {0x1F54, 0x1F54, "???"},
    {0x1F56, 0x1F56, "???"},  {0x1F80, 0x1FAF, "??"},   {0x1FB2, 0x1FB4, "??"},   {0x1FB6, 0x1FB6, "??"},
    {0x1FB7, 0x1FB7, "???"},  {0x1FBC, 0x1FBC, "??"},   {0x1FC2, 0x1FC4, "??"},   {0x1FC6, 0x1FC6, "??"},
    {0x1FC7, 0x1FC7, "???"},  {0x1FCC, 0x1FCC, "??"},   {0x1FD2, 0x1FD3, "???"},  {0x1FD6, 0x1FD6, "??"},
    {0x1FD7, 0x1FD7, "???"},  {0x1FE2, 0x1FE3, "???"},  {0x1FE4, 0x1FE4, "??"},   {0x1FE6, 0x1FE6, "??"},
    {0x1FE7, 0x1FE7, "???"},  {0x1FF2, 0x1FF4, "??"},   {0x1FF6, 0x1FF6, "??"},   {0x1FF7, 0x1FF7, "???"},
    {0x1FFC, 0x1FFC, "??"},   {0xFB00, 0xFB00, "FF"},   {0xFB01, 0xFB01, "FI"},   {0xFB02, 0xFB02, "FL"},
    {0xFB03, 0xFB03, "FFI"},  {0xFB04, 0xFB04, "FFL"},  {0xFB05, 0xFB06, "ST"},   {0xFB13, 0xFB17, "??"},
});

// A character's capital, folded. Outside ASCII and Latin-1 every other letter's capital is
// one character that folds to "?", just as the letter itself does, so fold_char answers.
void append_capital(std::string& out, char32_t c) {
    if (c >= 'a' && c <= 'z') {
        out += static_cast<char>(c - 'a' + 'A');
        return;
    }
    for (const auto& s : kSpecialCapitals)
        if (c >= s.first && c <= s.last) {
            out += s.folded;
            return;
        }
    // In this Latin-1 block a capital lies 0x20 below its letter: é, 0xE9, becomes 0xC9 and folds
    // to "E". 0xF7 is the division sign, and 0xFF is left out because its capital lies outside
    // Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 0x20;  // à -> À, ... þ -> Þ
    out += fold_char(c);
}

// Reads exactly `count` digits at `at`.
std::string sender_line(const TicketPrint& t) {
    std::string out;
    // With 4 covers the line starts "4 guests - "; with 0 that part is left out.
    if (t.covers >= 1) out = fmt::format("{} guests - ", t.covers);
    out += t.sender;
    out += " - ";
    out += ticket_time(t.created_at);
    return out;
}

}  // namespace

void push_printer_line(std::string& buffer, std::string_view text) {
    for_each_char(text, [&](char32_t c) { buffer += fold_char(c); });
    buffer += '\n';
}

// The result is already ASCII, so passing it through push_printer_line afterwards changes nothing.
std::string printer_capitals(std::string_view text) {
    std::string out;
    for_each_char(text, [&](char32_t c) { append_capital(out, c); });
    return out;
}

std::string ticket_time(std::string_view created_at) {
    const auto t = clock::parse_rfc3339(created_at);
    // An unreadable time gives an empty string, so the ticket still prints, just without its time.
    if (!t) return "";
    const auto local = clock::to_local(*t);
    return fmt::format("{:02}:{:02}", local.hour, local.minute);
}

std::string ticket_bytes(const TicketPrint& t) {
    std::string b;
    // Resets modes an earlier job may have left on, so each ticket starts from the same state.
    b += kInitialise;
    b += kCentre;
    b += kDoubleSize;
    if (t.is_void) {
        b += kReverseOn;
        push_printer_line(b, kVoidBanner);
        // Reverse must end here, or the station name and all that follows would print white on
        // black too.
        b += kReverseOff;
    }
    push_printer_line(b, printer_capitals(t.station_name));
    push_printer_line(b, t.label);
    b += kNormalSize;
    push_printer_line(b, fmt::format("Ticket {} - Bill #{}", t.ticket_no, t.order_no));
    push_printer_line(b, sender_line(t));
    b += kLeft;
    push_printer_line(b, kRule);
    for (const auto& line : t.lines) {
        // Set again for each item, because the modifiers and note of the one before printed at
        // normal size.
        b += kDoubleSize;
        push_printer_line(b, fmt::format("{} x {}", line.quantity, line.name));
        b += kNormalSize;
        if (!line.modifiers.empty()) push_printer_line(b, "   + " + line.modifiers);
        if (!line.note.empty()) {
            b += kBoldOn;
            push_printer_line(b, fmt::format("   {}: {}", t.is_void ? "Why" : "Note", line.note));
            b += kBoldOff;
        }
    }
    push_printer_line(b, kRule);
    b += kFeedAndCut;
    return b;
}

std::string build_test_print_page(std::string_view station_name, const clock::LocalDateTime& now) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The clamp keeps the index within 0 to 11 whatever month comes in: 0 reads as Jan and 13 as
    // Dec.
    const auto month = kMonths[static_cast<std::size_t>(std::clamp(now.month, 1, 12) - 1)];
    std::string b;
    b += kInitialise;
    b += kCentre;
    b += kDoubleSize;
    push_printer_line(b, printer_capitals(station_name));
    b += kNormalSize;
    push_printer_line(b, "Tapfold test print");
    push_printer_line(b, fmt::format("{:02} {} {:04} {:02}:{:02}", now.day, month, now.year, now.hour, now.minute));
    push_printer_line(b, "Tickets for this station will print here.");
    b += kFeedAndCut;
    return b;
}

}  // namespace tapfold::server
