// Bytes to a network printer over TCP, and the words staff see when that fails, against
// stand-in printers on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "stations/printer_socket.hpp"
#include "support/fake_printer.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::kPatientPrinterTimeouts;
using test::kShortPrinterTimeouts;

std::chrono::milliseconds took(const std::function<void()>& fn) {
    const auto started = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

TEST(PrinterSocket, AnAddressWithoutAPortTakesTheRawPrintingPort) {
    EXPECT_EQ(printer_socket_address("192.168.1.60"), "192.168.1.60:9100");
    EXPECT_EQ(printer_socket_address("kitchen-printer"), "kitchen-printer:9100");
    EXPECT_EQ(printer_socket_address("192.168.1.60:9101"), "192.168.1.60:9101");
}

TEST(PrinterSocket, ThePrinterGetsEveryByteAsSent) {
    FakePrinter printer;
    std::string page = "\x1B\x40 hello\n";
    page.push_back('\0');
    page += std::string(200'000, 'x');
    EXPECT_TRUE(send_to_printer(printer.address(), page, kPatientPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    EXPECT_EQ(printer.pages()[0], page);
}

// Whether this machine names localhost in its hosts file, so resolving it asks no DNS server.
bool hosts_file_names_localhost() {
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        words >> word;  // the address
        while (words >> word)
            if (word == "localhost") return true;
    }
    return false;
}

TEST(PrinterSocket, AHostNameIsResolvedAndEachAddressTried) {
    if (!hosts_file_names_localhost()) GTEST_SKIP() << "/etc/hosts doesn't name localhost on this machine";
    // localhost may resolve to ::1 first, where nothing listens; 127.0.0.1 then takes it.
    FakePrinter printer;
    const auto address = "localhost:" + std::to_string(printer.port());
    EXPECT_TRUE(send_to_printer(address, "page", kShortPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    EXPECT_EQ(printer.pages()[0], "page");
}

TEST(PrinterSocket, EachFailureHasItsOwnWords) {
    test::SilentPrinter silent;
    FakePrinter resets(FakePrinter::Behaviour::reset);
    FakePrinter stalls(FakePrinter::Behaviour::stall);
    const auto refusing = test::refusing_printer_address();
    // Bigger than anything the kernel buffers for one connection, so the write itself must fail.
    const std::string big(64 << 20, 'x');
    struct Case {
        std::string what, address;
        const std::string* bytes;
        std::string failure;
    };
    const std::string small = "ticket";
    const std::vector<Case> cases = {
        {"nothing listens", refusing, &small,
         "the printer at " + refusing + " isn't answering \u2014 is it on and on the network?"},
        {"never accepts", silent.address(), &small,
         "the printer at " + silent.address() + " isn't answering \u2014 is it on and on the network?"},
        {"resets mid-page", resets.address(), &big, "the printer at " + resets.address() + " stopped answering"},
        {"stops reading", stalls.address(), &big, "the printer at " + stalls.address() + " stopped answering"},
        {"no such port", "127.0.0.1:printer", &small, "can't find the printer at 127.0.0.1:printer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrintResult sent;
        // Every wait is bounded by the short time-outs given, never the built-in ones, which are
        // ten times as long.
        EXPECT_LT(took([&] { sent = send_to_printer(c.address, *c.bytes, kShortPrinterTimeouts); }), PrinterTimeouts{}.connect);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.failure);
    }
}

TEST(PrinterSocket, TheProbeConnectsAndSendsNothing) {
    FakePrinter printer;
    test::SilentPrinter silent;
    EXPECT_TRUE(printer_answers(printer.address(), kShortPrinterTimeouts));
    ASSERT_TRUE(printer.wait_for_pages(1));
    EXPECT_EQ(printer.pages()[0], "");
    EXPECT_FALSE(printer_answers(test::refusing_printer_address(), kShortPrinterTimeouts));
    EXPECT_FALSE(printer_answers(silent.address(), kShortPrinterTimeouts));
    EXPECT_FALSE(printer_answers("127.0.0.1:printer", kShortPrinterTimeouts));
}

}  // namespace
}  // namespace tapfold::server
