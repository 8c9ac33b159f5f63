#include "server/http_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "log.hpp"

namespace tapfold::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Lane lane_for_method(std::string_view method) {
    return method == "GET" || method == "HEAD" ? Lane::reads : Lane::changes;
}

namespace {

// The body grows with what arrives: a head that announces 2 MB costs nothing until they come.
using RequestParser = http::request_parser<http::dynamic_body>;
using Request = http::request<http::dynamic_body>;

std::shared_ptr<spdlog::logger> server_logger() { return log::get("tapfold_lib::server"); }

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// The 500 answer of a request whose service threw; the cause goes to the error log.
HttpResponse failed_request(const HttpRequest& req, std::exception_ptr e) {
    return error_response(Error::internal(req.method + " " + req.path + " threw: " + exception_text(e)));
}

HttpRequest plain_head(const Request& msg, const tcp::endpoint& peer) {
    HttpRequest r;
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    r.version = msg.version();
    for (const auto& f : msg) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    r.peer_ip = peer.address().to_string();
    r.peer_port = peer.port();
    return r;
}

http::response<http::string_body> to_beast(HttpResponse&& plain, unsigned version, bool keep_alive, bool head_only) {
    http::response<http::string_body> res{static_cast<http::status>(plain.status), version};
    // Each cookie needs a header of its own; other names are set once.
    for (auto& h : plain.headers) {
        if (iequals(h.name, "set-cookie")) res.insert(h.name, h.value);
        else res.set(h.name, h.value);
    }
    res.keep_alive(keep_alive);
    if (head_only) {
        res.content_length(plain.body.size());  // the length the GET answer's body would have
    } else {
        res.body() = std::move(plain.body);
        res.prepare_payload();
    }
    return res;
}

// What a failed read is answered, when it failed on what the client sent rather than on the
// connection (gone, or out of time: then nobody is there to read an answer).
std::optional<HttpResponse> refusal_for(const error_code& ec) {
    if (ec == http::error::header_limit) return text_response(431, "request header fields too large");
    if (ec == http::error::body_limit) return text_response(413, "payload too large");
    static constexpr http::error malformed[] = {
        http::error::bad_line_ending,     http::error::bad_method,        http::error::bad_target,
        http::error::bad_version,         http::error::bad_field,         http::error::bad_value,
        http::error::bad_content_length,  http::error::multiple_content_length,
        // Content-Length with chunked, either way round, lands on one of these two.
        http::error::bad_transfer_encoding, http::error::bad_chunk, http::error::bad_chunk_extension,
        http::error::bad_obs_fold,
    };
    for (auto e : malformed)
        if (ec == e) return text_response(400, "bad request");
    return std::nullopt;
}

bool expects_continue(const Request& msg) {
    auto it = msg.find(http::field::expect);
    return msg.version() >= 11 && it != msg.end() && iequals(std::string_view(it->value().data(), it->value().size()), "100-continue");
}

}  // namespace

struct ServerRun::Impl : std::enable_shared_from_this<ServerRun::Impl> {
    // One client's connection: a type of the run's own rather than of an anonymous namespace,
    // since the run holds them.
    struct Connection {
        Connection(tcp::socket s, const tcp::endpoint& p) : stream(std::move(s)), peer(p), address(p.address().to_string()) {}
        beast::tcp_stream stream;  // on a strand of its own: every operation on it runs there
        const tcp::endpoint peer;
        const std::string address;  // as the caps count it
        const bool loopback = peer.address().is_loopback();
        // From the network, and nobody was signed in at its address when it came: its first
        // request has one short deadline, body and all.
        bool stranger = false;
        // Under the run's mutex:
        bool busy = false;     // a request is past its head
        bool reading_body = false;  // ... and its body is still being read
        bool lingering = false;     // refused: only waiting for the client to stop sending
        bool counted = true;   // toward the caps; false once closed to make room
        std::chrono::steady_clock::time_point waiting_since = std::chrono::steady_clock::now();

        void close() {
            error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream.close();
        }
    };

    Impl(Runtime& rt, RequestService s, ServeLimits l, std::function<void()> f)
        : io(*static_cast<asio::io_context*>(rt.native())),
          reads(*static_cast<asio::thread_pool*>(rt.native_pool(Lane::reads))),
          changes(*static_cast<asio::thread_pool*>(rt.native_pool(Lane::changes))),
          printing(*static_cast<asio::thread_pool*>(rt.native_pool(Lane::printing))),
          long_work(*static_cast<asio::thread_pool*>(rt.native_pool(Lane::long_work))),
          strand(asio::make_strand(io)),
          acceptor(strand),
          drain_timer(strand),
          service(std::move(s)),
          limits(l),
          on_failure(std::move(f)) {}

    asio::io_context& io;
    asio::thread_pool& reads;
    asio::thread_pool& changes;
    asio::thread_pool& printing;
    asio::thread_pool& long_work;
    asio::strand<asio::io_context::executor_type> strand;  // accepting, stopping and the drain run here
    tcp::acceptor acceptor;
    asio::steady_timer drain_timer;
    const RequestService service;
    const ServeLimits limits;
    const std::function<void()> on_failure;

    mutable std::mutex mutex;
    std::condition_variable all_closed;
    std::set<std::shared_ptr<Connection>> connections;
    std::size_t counted = 0;  // connections toward the caps
    std::map<std::string, std::size_t> per_address;
    bool stopping = false;
    bool accepting = false;
    bool acceptor_done = false;
    bool finished = false;
    std::optional<Error> failure;

    bool is_stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Once the listener and every connection are closed: wakes the waiters and, on the strand,
    // ends the drain timer.
    void note_if_finished_locked() {
        if (finished || !acceptor_done || !connections.empty()) return;
        finished = true;
        all_closed.notify_all();
        asio::post(strand, [self = shared_from_this()] { self->drain_timer.cancel(); });
    }

    // Errors that pass (a peer gone before its accept, descriptors or memory short for a
    // moment); any other error means the listener is unusable.
    static bool transient(const error_code& ec) {
        return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
               ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::interrupted ||
               ec == asio::error::try_again || ec.value() == ENFILE || ec.value() == EPROTO;
    }

    // Accepts until the run stops; answers why it stopped by itself, if it did.
    asio::awaitable<std::optional<Error>> accept_loop() {
        asio::steady_timer pause(strand);
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
            if (is_stopping()) co_return std::nullopt;
            if (ec) {
                if (!transient(ec)) co_return Error::io(ec.message());
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(use_tuple);
                continue;
            }
            error_code peer_ec;
            const auto peer = socket.remote_endpoint(peer_ec);
            if (peer_ec) continue;  // already gone
            auto conn = admit(std::move(socket), peer);
            if (!conn) continue;
            asio::co_spawn(conn->stream.get_executor(), serve(conn),
                           [self = shared_from_this(), conn](std::exception_ptr e) { self->connection_ended(conn, e); });
        }
    }

    bool signed_in_at(const std::string& address) const {
        if (!service.signed_in) return false;
        try {
            return service.signed_in(address);
        } catch (...) {
            return false;
        }
    }

    // Counts the connection in, making room by closing an idle one where a cap is reached, or
    // closes it when no room can be made.
    std::shared_ptr<Connection> admit(tcp::socket socket, const tcp::endpoint& peer) {
        auto conn = std::make_shared<Connection>(std::move(socket), peer);
        const bool signed_in = !conn->loopback && signed_in_at(conn->address);
        conn->stranger = !conn->loopback && !signed_in;
        std::vector<std::shared_ptr<Connection>> closed_for_room;
        bool let_in = false;
        {
            std::lock_guard lock(mutex);
            // The PC's own connections (the desktop window, its browser) are never refused: the
            // caps keep devices on the network from crowding it out.
            let_in = conn->loopback || make_room_locked(*conn, signed_in, closed_for_room);
            if (let_in) {
                ++per_address[conn->address];
                ++counted;
                connections.insert(conn);
            }
        }
        for (auto& idle : closed_for_room) {
            server_logger()->debug("closed an idle connection from {} to make room", idle->address);
            asio::post(idle->stream.get_executor(), [idle] { idle->close(); });
        }
        if (let_in) return conn;
        server_logger()->debug("refused a connection from {}: too many open", conn->address);
        conn->close();
        return nullptr;
    }

    // Whether the connection may be closed to make room: one waiting for a request, one whose
    // refusal has been sent, or one of a device nobody is signed in on still reading a body (a
    // body that never comes must not hold a place that a phone could use).
    bool closable_locked(const Connection& c) const {
        if (!c.counted || c.loopback) return false;
        return !c.busy || c.lingering || (c.reading_body && !signed_in_at(c.address));
    }

    // The closable connection that has waited longest for its request among those `eligible`
    // takes, or null when there is none.
    template <class Eligible>
    std::shared_ptr<Connection> longest_idle_locked(Eligible eligible) const {
        std::shared_ptr<Connection> found;
        for (const auto& c : connections)
            if (closable_locked(*c) && eligible(*c) && (!found || c->waiting_since < found->waiting_since)) found = c;
        return found;
    }

    void close_for_room_locked(const std::shared_ptr<Connection>& c, std::vector<std::shared_ptr<Connection>>& out) {
        c->counted = false;
        --counted;
        if (auto it = per_address.find(c->address); it != per_address.end() && --it->second == 0) per_address.erase(it);
        out.push_back(c);
    }

    // Makes room for a newcomer from the network under both caps; false when it can't.
    bool make_room_locked(const Connection& newcomer, bool signed_in, std::vector<std::shared_ptr<Connection>>& out) {
        if (auto it = per_address.find(newcomer.address);
            it != per_address.end() && it->second >= limits.max_connections_per_address) {
            auto idle = longest_idle_locked([&](const Connection& c) { return c.address == newcomer.address; });
            if (!idle) return false;
            close_for_room_locked(idle, out);
        }
        const std::size_t room = signed_in ? limits.max_connections
                                 : limits.max_connections > limits.kept_for_signed_in
                                     ? limits.max_connections - limits.kept_for_signed_in
                                     : 0;
        if (room == 0) return false;
        while (counted >= room) {
            // Those of devices nobody is signed in on go first; a signed-in newcomer may also
            // take the place of an idle signed-in one.
            auto idle = longest_idle_locked([&](const Connection& c) { return !signed_in_at(c.address); });
            if (!idle && signed_in) idle = longest_idle_locked([](const Connection&) { return true; });
            if (!idle) return false;
            close_for_room_locked(idle, out);
        }
        return true;
    }

    void accepting_ended(std::exception_ptr e, std::optional<Error> why) {
        if (e) why = Error::internal("accepting threw: " + exception_text(e));
        if (why) {
            {
                std::lock_guard lock(mutex);
                failure = why;
            }
            // Before the run can count as finished, so the callback never outlives its owner.
            if (on_failure) on_failure();
        }
        std::lock_guard lock(mutex);
        acceptor_done = true;
        note_if_finished_locked();
    }

    void connection_ended(const std::shared_ptr<Connection>& conn, std::exception_ptr e) {
        if (e) server_logger()->error("a connection from {} ended on an exception: {}", conn->address, exception_text(e));
        conn->close();
        std::lock_guard lock(mutex);
        connections.erase(conn);
        if (conn->counted) {
            --counted;
            if (auto it = per_address.find(conn->address); it != per_address.end() && --it->second == 0)
                per_address.erase(it);
        }
        note_if_finished_locked();
    }

    // Marks the connection idle before its next request; false once the run is stopping.
    bool await_next_request(Connection& conn) {
        std::lock_guard lock(mutex);
        conn.busy = false;
        conn.waiting_since = std::chrono::steady_clock::now();
        return !stopping && conn.counted;
    }

    // False when the connection was closed to make room while it waited.
    bool mark_busy(Connection& conn) {
        std::lock_guard lock(mutex);
        conn.busy = true;
        return conn.counted;
    }

    // Around reading a body: false when the connection was closed to make room meanwhile (a
    // body that did arrive is then dropped with its connection, never handled).
    bool mark_reading_body(Connection& conn, bool reading) {
        std::lock_guard lock(mutex);
        conn.reading_body = reading;
        return conn.counted;
    }

    std::optional<std::size_t> small_body_limit(const HttpRequest& head) const {
        if (!service.body_limit) return std::nullopt;
        try {
            return service.body_limit(head);
        } catch (...) {
            return std::nullopt;
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> conn) {
        auto& stream = conn->stream;
        beast::flat_buffer buffer;
        bool first = true;
        while (await_next_request(*conn)) {
            RequestParser parser;
            parser.body_limit(limits.body_limit);
            parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
            stream.expires_after(first ? limits.first_head_timeout : limits.request_timeout);
            // A device nobody is signed in on gets no new time for its first body: a head
            // followed by a body that never comes holds the connection no longer than silence.
            const bool one_deadline = first && conn->stranger;
            first = false;
            auto [head_ec, head_n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
            if (!mark_busy(*conn)) co_return;  // closed to make room meanwhile
            // The body's own deadline, from its head.
            if (!one_deadline) stream.expires_after(limits.request_timeout);
            if (head_ec) {
                if (auto refusal = refusal_for(head_ec)) co_await refuse(*conn, std::move(*refusal), 11);
                co_return;
            }
            auto& msg = parser.get();
            HttpRequest req = plain_head(msg, conn->peer);
            // Refused on its head, the request's body is never read.
            if (auto refused = screen(req)) {
                co_await refuse(*conn, std::move(*refused), msg.version());
                co_return;
            }
            if (const auto small = small_body_limit(req); small && *small < limits.body_limit) {
                if (const auto announced = parser.content_length(); announced && *announced > *small) {
                    co_await refuse(*conn, text_response(413, "payload too large"), msg.version());
                    co_return;
                }
                parser.body_limit(*small);  // a chunked body is held to it as it comes
            }
            if (!parser.is_done()) {
                if (!mark_reading_body(*conn, true)) co_return;
                if (expects_continue(msg)) {
                    http::response<http::empty_body> go_on{http::status::continue_, msg.version()};
                    auto [ec, n] = co_await http::async_write(stream, go_on, use_tuple);
                    if (ec) co_return;
                }
                auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, use_tuple);
                if (!mark_reading_body(*conn, false)) co_return;
                if (body_ec) {
                    if (auto refusal = refusal_for(body_ec)) co_await refuse(*conn, std::move(*refusal), msg.version());
                    co_return;
                }
                req.body = beast::buffers_to_string(msg.body().data());
            }
            // The handler's own time is not the client's to answer for.
            stream.expires_never();
            HttpResponse answer = co_await answer_on_lane(req);
            const bool keep_alive = msg.keep_alive() && !is_stopping();
            stream.expires_after(limits.request_timeout);
            auto res = beast_answer(std::move(answer), req, msg, keep_alive);
            auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
            if (write_ec || !keep_alive) co_return;
        }
    }

    std::optional<HttpResponse> screen(const HttpRequest& head) const {
        if (!service.screen) return std::nullopt;
        try {
            return service.screen(head);
        } catch (...) {
            return failed_request(head, std::current_exception());
        }
    }

    HttpResponse handle(HttpRequest& req) const {
        try {
            return service.handle(req);
        } catch (...) {
            return failed_request(req, std::current_exception());
        }
    }

    asio::thread_pool* pool_for(const HttpRequest& head) const {
        Lane lane = lane_for_method(head.method);
        try {
            if (service.lane) lane = service.lane(head);
        } catch (...) {
            server_logger()->error("choosing the lane of {} {} threw: {}", head.method, head.path, exception_text(std::current_exception()));
        }
        switch (lane) {
            case Lane::reads: return &reads;
            case Lane::changes: return &changes;
            case Lane::printing: return &printing;
            case Lane::long_work: return &long_work;
            case Lane::io: break;
        }
        return nullptr;
    }

    // Answers on the I/O thread when the service says it can't block; otherwise on a thread of
    // the handler pool, coming back to the connection's strand with the answer.
    asio::awaitable<HttpResponse> answer_on_lane(HttpRequest& req) {
        asio::thread_pool* pool = pool_for(req);
        if (!pool) co_return handle(req);
        co_return co_await asio::co_spawn(
            pool->get_executor(), [this, &req]() -> asio::awaitable<HttpResponse> { co_return handle(req); },
            asio::use_awaitable);
    }

    http::response<http::string_body> beast_answer(HttpResponse&& plain, const HttpRequest& req, const Request& msg,
                                                   bool keep_alive) const {
        const bool head_only = msg.method() == http::verb::head;
        try {
            return to_beast(std::move(plain), msg.version(), keep_alive, head_only);
        } catch (...) {
            return to_beast(failed_request(req, std::current_exception()), msg.version(), keep_alive, head_only);
        }
    }

    // Answers a request that won't be read on, then lets the client finish sending (into
    // nowhere) for a moment before closing, so that it reads the answer instead of a reset.
    asio::awaitable<void> refuse(Connection& conn, HttpResponse plain, unsigned version) {
        auto& stream = conn.stream;
        stream.expires_after(limits.request_timeout);
        auto res = to_beast(std::move(plain), version, false, false);
        auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
        if (ec) co_return;
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        {
            // The answer is out: the rest is a courtesy that must not hold a place.
            std::lock_guard lock(mutex);
            conn.lingering = true;
        }
        stream.expires_after(limits.linger);
        std::array<char, 16 * 1024> sink;
        std::size_t drained = 0;
        while (drained < 8 * limits.body_limit) {
            auto [read_ec, got] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
            if (read_ec) break;
            drained += got;
        }
    }

    // On the strand.
    void stop() {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        if (!accepting) acceptor_done = true;
        error_code ignored;
        acceptor.cancel(ignored);
        acceptor.close(ignored);
        close_idle_locked();
        if (!finished) {
            drain_timer.expires_after(limits.drain_limit);
            drain_timer.async_wait([self = shared_from_this()](const error_code& ec) {
                if (ec) return;
                std::lock_guard lock(self->mutex);
                self->close_all_locked();
            });
        }
        note_if_finished_locked();
    }

    void close_idle_locked() {
        for (auto& c : connections) {
            if (c->busy) continue;
            // Checked again on the connection's strand: a request may have arrived meanwhile.
            asio::post(c->stream.get_executor(), [self = shared_from_this(), c] {
                std::lock_guard lock(self->mutex);
                if (!c->busy) c->close();
            });
        }
    }

    void close_all_locked() {
        for (auto& c : connections) asio::post(c->stream.get_executor(), [c] { c->close(); });
    }
};

Result<std::unique_ptr<ServerRun>> ServerRun::adopt(Runtime& rt, Listener listener, RequestService service,
                                                    ServeLimits limits, std::function<void()> on_failure) {
    auto impl = std::make_shared<Impl>(rt, std::move(service), limits, std::move(on_failure));
    error_code ec;
    impl->acceptor.assign(tcp::v4(), listener.fd, ec);
    if (ec) {
        close_listener(listener);
        return fail(Error::io(ec.message()));
    }
    return std::unique_ptr<ServerRun>(new ServerRun(std::move(impl)));
}

Result<std::unique_ptr<ServerRun>> ServerRun::start(Runtime& rt, Listener listener, RequestService service,
                                                    ServeLimits limits, std::function<void()> on_failure) {
    auto run = adopt(rt, listener, std::move(service), limits, std::move(on_failure));
    if (run) (*run)->accept();
    return run;
}

void ServerRun::accept() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping || impl_->accepting) return;
        impl_->accepting = true;
    }
    asio::co_spawn(impl_->strand, impl_->accept_loop(), [impl = impl_](std::exception_ptr e, std::optional<Error> why) {
        impl->accepting_ended(e, std::move(why));
    });
}

ServerRun::~ServerRun() {
    shutdown();
    wait();
}

void ServerRun::shutdown() {
    asio::post(impl_->strand, [impl = impl_] { impl->stop(); });
}

void ServerRun::wait() {
    std::unique_lock lock(impl_->mutex);
    impl_->all_closed.wait(lock, [this] { return impl_->finished; });
}

std::size_t ServerRun::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

std::size_t ServerRun::busy_connections() const {
    std::lock_guard lock(impl_->mutex);
    return std::ranges::count_if(impl_->connections, [](const auto& c) { return c->busy; });
}

std::optional<Error> ServerRun::failure() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

}  // namespace tapfold::server
