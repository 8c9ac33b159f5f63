#pragma once
// Raw bytes to a network receipt printer over TCP (port 9100 unless the address names one),
// with a time limit on every step. Nothing is read back, nothing is retried.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace tapfold::server {

struct PrinterTimeouts {
    std::chrono::milliseconds connect{3'000};  // per resolved address
    std::chrono::milliseconds write{5'000};    // for the printer to take more of the bytes
    std::chrono::milliseconds probe{1'000};    // per resolved address, for printer_answers
    // Slower than any real printer takes a ticket (50 bytes a second; a slow impact printer takes
    // a few hundred): a send still going after the write time plus this per byte has stopped.
    std::chrono::microseconds per_byte{20'000};
};

// Printed, or why not in words staff can act on; the texts name the printer by its address
// as stored.
using PrintResult = std::expected<void, std::string>;

// The address itself when it names a port, else the address with ":9100".
std::string printer_socket_address(std::string_view address);

// Resolves the address and tries each of its socket addresses in turn; the first that
// connects gets all the bytes and ends the send. It printed once the printer acknowledged every
// byte, whatever it does with the connection after. It "stopped answering" (never a signal) when
// the printer took nothing for the write time, reset the connection before it had taken
// everything, or was still taking it past the write time plus `per_byte` for each byte; the
// connection is then reset so the printer gets no more of it.
// A stop asked for through `stop` ends a connected send at once the same way.
PrintResult send_to_printer(std::string_view address, std::string_view bytes, const PrinterTimeouts& timeouts,
                            std::stop_token stop = {});

// Whether any resolved address accepts a connection within the probe time; nothing is sent.
bool printer_answers(std::string_view address, const PrinterTimeouts& timeouts);

}  // namespace tapfold::server
