/*
 * Plays the relay's side of the HTTP exchange on one background thread. The thread takes one
 * connection at a time, reads one request, records it, picks the next scripted answer for its path
 * and closes the connection. Tests call in from their own threads, so scripts, the recorded
 * requests and the date are reached under one mutex, while the stop flag and the padding count are
 * atomic. Signatures are judged afterwards from the recorded requests, by handing keys and bodies
 * to a Python script.
 */
#include "fake_relay.hpp"

#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "support/temp_dir.hpp"
#include "wire.hpp"

namespace tapfold::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;

struct FakeRelay::Impl {
    asio::io_context io;
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor. The
    // acceptor is built on io, so io has to be declared first.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

FakeRelay::FakeRelay() : impl_(std::make_unique<Impl>()) {
    thread_ = std::thread([this] { serve(); });
}

FakeRelay::~FakeRelay() {
    // The flag must be set before the connection is made: serve() looks at it as soon as accept
    // returns, and would otherwise go on to read a request from a socket that sends none.
    stop_ = true;
    boost::system::error_code ec;
    // Wakes the blocking accept.
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor.local_endpoint(), ec);
    thread_.join();
}

std::string FakeRelay::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeRelay::script(const std::string& path, RelayAnswer answer) {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(std::move(answer));
}

void FakeRelay::set_date(std::optional<std::int64_t> unix_seconds) {
    std::lock_guard lock(mutex_);
    date_ = unix_seconds;
}

RelayAnswer FakeRelay::answer_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[path];
    // With nothing scripted, a registration gets 201 and any other path gets 200 with an empty
    // instruction list.
    if (queue.empty()) return path == "/v1/register" ? RelayAnswer{201, "{}"} : RelayAnswer{200, R"({"instructions":[]})"};
    auto answer = queue.front();
    queue.pop_front();
    return answer;
}

void FakeRelay::serve() {
    while (!stop_) {
        tcp::socket socket(impl_->io);
        boost::system::error_code ec;
        impl_->acceptor.accept(socket, ec);
        if (ec || stop_) continue;
        beast::flat_buffer buffer;
        beast_http::request<beast_http::string_body> req;
        beast_http::read(socket, buffer, req, ec);
        if (ec) continue;
        RelayRequest seen{std::string(req.target()), std::string(req["X-Install"]), std::string(req["X-Signature"]),
                          req.body(), {}};
        for (const auto& field : req) seen.header_order.emplace_back(field.name_string());
        {
            // Recorded before the answer goes out, so a test may see a request here while the
            // agent has not yet had its reply. What the reply changes has to be waited for
            // separately.
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        const auto answer = answer_for(seen.path);
        beast_http::response<beast_http::string_body> res{static_cast<beast_http::status>(answer.status), 11};
        res.set(beast_http::field::content_type, "application/json");
        std::optional<std::int64_t> date;
        {
            std::lock_guard lock(mutex_);
            date = date_;
        }
        if (date) {
            const std::time_t t = static_cast<std::time_t>(*date);
            std::tm utc{};
            gmtime_r(&t, &utc);
            char text[64];
            std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
            res.set(beast_http::field::date, text);
        }
        for (const auto& [name, value] : answer.headers) res.set(name, value);
        res.keep_alive(false);
        if (answer.padding == 0 && answer.length) {
            res.body() = answer.body;
            res.prepare_payload();
            beast_http::write(socket, res, ec);
        } else {
            // The announced length counts the blanks without building them in memory. A padding of
            // 150,000,000 goes out as 143 full blocks of 1,048,576 bytes and a last one of 53,632;
            // a write error, as when the agent hangs up, ends the loop early.
            if (answer.length) res.content_length(answer.body.size() + answer.padding);
            beast_http::response_serializer<beast_http::string_body> head(res);
            beast_http::write_header(socket, head, ec);
            asio::write(socket, asio::buffer(answer.body), ec);
            const std::string blanks(1 << 20, ' ');
            for (std::size_t left = answer.padding; left > 0 && !ec && !stop_;) {
                const auto n = std::min(left, blanks.size());
                padding_sent_ += asio::write(socket, asio::buffer(blanks.data(), n), ec);
                left -= n;
            }
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
}

std::vector<RelayRequest> FakeRelay::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RelayRequest> FakeRelay::checkins() const {
    std::vector<RelayRequest> out;
    for (auto& r : requests())
        if (r.path == "/v1/checkin") out.push_back(r);
    return out;
}

bool FakeRelay::signatures_verify() const {
    std::map<std::string, std::string> keys;
    std::vector<std::tuple<std::string, std::string, std::string>> bodies;
    for (const auto& r : requests()) {
        if (r.path == "/v1/register") {
            const auto doc = r.json();
            keys[doc.at("install_id").get<std::string>()] = doc.at("public_key").get<std::string>();
        } else if (r.path == "/v1/checkin") {
            // Requests are walked in order of arrival, so a check-in from an install that has not
            // registered before it fails the whole check.
            if (!keys.contains(r.install)) return false;
            bodies.emplace_back(keys[r.install], r.body, r.signature);
        }
    }
    return !bodies.empty() && verify_independently(bodies);
}

bool verify_independently(const std::vector<std::tuple<std::string, std::string, std::string>>& signed_bodies) {
    TempDir dir;
    const auto list = dir / "signed.jsonl";
    {
        std::ofstream out(list);
        // One JSON object per line; base64url keeps newlines and other raw bytes of a body from
        // breaking that format.
        for (const auto& [key, body, signature] : signed_bodies)
            out << nlohmann::json{{"public_key", key}, {"body", zelwyn::base64url_encode(body)}, {"signature", signature}}
                       .dump()
                << "\n";
    }
    const std::string command = "python3 '" AGENT_TEST_DIR "/verify_ed25519.py' '" + list.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    // The script must exit with 0 and also print the number of bodies handed over, so three bodies
    // need a printed 3.
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::stoul(line) == signed_bodies.size();
}

}  // namespace tapfold::test
