#include "server/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tapfold::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Result<Listener> bind_listener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Error::io(std::strerror(errno)));
    int one = 1;
    // Lets a restart take the port back while old connections sit in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int e = errno;
        ::close(fd);
        return fail(Error::io(std::string(std::strerror(e)) + (e == EADDRINUSE ? " (address in use)" : "")));
    }
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd);
        return fail(Error::io(std::strerror(e)));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int e = errno;
        ::close(fd);
        return fail(Error::io(std::strerror(e)));
    }
    return Listener{fd, ntohs(addr.sin_port)};
}

bool is_address_in_use(const Error& e) {
    return e.kind == Error::Kind::Io && e.text.ends_with("(address in use)");
}

void close_listener(Listener& l) {
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
}

namespace {

struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;  // on a strand of its own: every operation on it runs there
    bool busy = false;   // a request is being read past its head, handled or answered (under the run's mutex)

    void close() {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

HttpRequest to_plain(http::request<http::string_body>& msg, const tcp::endpoint& peer) {
    HttpRequest r;
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    r.version = msg.version();
    for (const auto& f : msg) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    r.body = std::move(msg.body());
    r.peer_ip = peer.address().to_string();
    r.peer_port = peer.port();
    return r;
}

http::response<http::string_body> to_beast(HttpResponse&& plain, unsigned version, bool keep_alive) {
    http::response<http::string_body> res{static_cast<http::status>(plain.status), version};
    for (auto& h : plain.headers) res.set(h.name, h.value);
    res.body() = std::move(plain.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

}  // namespace

std::optional<std::string> listener_address(const Listener& l) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (l.fd < 0 || ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

struct ServerRun::Impl : std::enable_shared_from_this<ServerRun::Impl> {
    asio::io_context& io;
    tcp::acceptor acceptor;
    RequestHandler handler;
    ServeLimits limits;
    std::function<void()> on_failure;

    mutable std::mutex mutex;
    std::condition_variable all_closed;
    std::set<std::shared_ptr<Connection>> connections;
    bool stopping = false;
    bool accepting = false;
    bool acceptor_done = false;
    std::optional<Error> failure;
    asio::steady_timer drain_timer;

    Impl(asio::io_context& io_, RequestHandler h, ServeLimits l, std::function<void()> f)
        : io(io_), acceptor(io_), handler(std::move(h)), limits(l), on_failure(std::move(f)), drain_timer(io_) {}

    bool finished_locked() const { return acceptor_done && connections.empty(); }

    // Errors that pass (a peer gone before its accept, descriptors or memory short for a
    // moment); any other error means the listener is unusable.
    static bool transient(const boost::system::error_code& ec) {
        return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
               ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::interrupted ||
               ec == asio::error::try_again || ec.value() == ENFILE || ec.value() == EPROTO;
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        asio::steady_timer pause(io);
        bool failed = false;
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
            }
            if (ec) {
                if (!transient(ec)) {
                    std::lock_guard lock(mutex);
                    failure = Error::io(ec.message());
                    failed = true;
                    break;
                }
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(use_tuple);
                continue;
            }
            auto conn = std::make_shared<Connection>(std::move(socket));
            {
                std::lock_guard lock(mutex);
                connections.insert(conn);
            }
            asio::co_spawn(conn->socket.get_executor(), serve(conn), asio::detached);
        }
        // Before the run can count as finished, so the callback never outlives its owner.
        if (failed && on_failure) on_failure();
        std::lock_guard lock(mutex);
        acceptor_done = true;
        if (finished_locked()) all_closed.notify_all();
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> conn) {
        auto self = shared_from_this();
        auto& socket = conn->socket;
        boost::system::error_code peer_ec;
        const auto peer = socket.remote_endpoint(peer_ec);
        beast::flat_buffer buffer;
        asio::steady_timer head_timer(socket.get_executor());

        while (true) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                conn->busy = false;
            }
            http::request_parser<http::string_body> parser;
            parser.body_limit(limits.body_limit);
            parser.header_limit(64 * 1024);

            // The request head must come within the limit, or the connection is closed.
            head_timer.expires_after(limits.head_timeout);
            head_timer.async_wait([conn](const boost::system::error_code& ec) {
                if (!ec) conn->close();
            });
            auto [head_ec, head_n] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
            head_timer.cancel();
            {
                std::lock_guard lock(mutex);
                conn->busy = true;
            }
            if (head_ec == http::error::body_limit) {
                co_await refuse_and_close(conn, text_response(413, "payload too large"), 11);
                break;
            }
            if (head_ec || !socket.is_open()) break;

            auto [body_ec, body_n] = co_await http::async_read(socket, buffer, parser, use_tuple);
            if (body_ec == http::error::body_limit) {
                co_await refuse_and_close(conn, text_response(413, "payload too large"), parser.get().version());
                break;
            }
            if (body_ec) {
                if (body_ec != http::error::end_of_stream && body_ec != asio::error::operation_aborted && socket.is_open())
                    co_await refuse_and_close(conn, text_response(400, "bad request"), 11);
                break;
            }

            auto& msg = parser.get();
            HttpRequest req = to_plain(msg, peer);
            HttpResponse plain = handler(req);
            bool keep_alive = msg.keep_alive();
            {
                std::lock_guard lock(mutex);
                if (stopping) keep_alive = false;
            }
            boost::system::error_code write_ec;
            if (msg.method() == http::verb::head) {
                // The head of the GET answer, with the length its body would have.
                http::response<http::empty_body> head{static_cast<http::status>(plain.status), msg.version()};
                for (auto& h : plain.headers) head.set(h.name, h.value);
                head.content_length(plain.body.size());
                head.keep_alive(keep_alive);
                std::tie(write_ec, std::ignore) = co_await http::async_write(socket, head, use_tuple);
            } else {
                auto res = to_beast(std::move(plain), msg.version(), keep_alive);
                std::tie(write_ec, std::ignore) = co_await http::async_write(socket, res, use_tuple);
            }
            if (write_ec || !keep_alive) break;
        }
        conn->close();
        std::lock_guard lock(mutex);
        connections.erase(conn);
        if (finished_locked()) all_closed.notify_all();
    }

    // Answers a request that won't be read, then lets the client finish sending for a moment
    // before closing, so that it reads the answer instead of a reset connection.
    asio::awaitable<void> refuse_and_close(std::shared_ptr<Connection> conn, HttpResponse plain, unsigned version) {
        auto& socket = conn->socket;
        auto res = to_beast(std::move(plain), version, false);
        auto [ec, n] = co_await http::async_write(socket, res, use_tuple);
        if (ec) co_return;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        asio::steady_timer limit(socket.get_executor());
        limit.expires_after(std::chrono::seconds(2));
        limit.async_wait([conn](const boost::system::error_code& e) {
            if (!e) conn->close();
        });
        std::array<char, 16 * 1024> sink;
        std::size_t drained = 0;
        while (drained < 8 * limits.body_limit) {
            auto [read_ec, got] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
            if (read_ec) break;
            drained += got;
        }
        limit.cancel();
    }

    void close_idle_locked() {
        for (auto& c : connections) {
            if (c->busy) continue;
            // Checked again on the connection's strand: a request may have arrived meanwhile.
            asio::post(c->socket.get_executor(), [self = shared_from_this(), c] {
                std::lock_guard lock(self->mutex);
                if (!c->busy) c->close();
            });
        }
    }

    void close_all_locked() {
        for (auto& c : connections) asio::post(c->socket.get_executor(), [c] { c->close(); });
    }
};

Result<std::unique_ptr<ServerRun>> ServerRun::adopt(Runtime& rt, Listener listener, RequestHandler handler,
                                                    ServeLimits limits, std::function<void()> on_failure) {
    auto impl = std::make_shared<Impl>(*static_cast<asio::io_context*>(rt.native()), std::move(handler), limits,
                                       std::move(on_failure));
    boost::system::error_code ec;
    impl->acceptor.assign(tcp::v4(), listener.fd, ec);
    if (ec) {
        ::close(listener.fd);
        return fail(Error::io(ec.message()));
    }
    return std::unique_ptr<ServerRun>(new ServerRun(std::move(impl)));
}

Result<std::unique_ptr<ServerRun>> ServerRun::start(Runtime& rt, Listener listener, RequestHandler handler,
                                                    ServeLimits limits, std::function<void()> on_failure) {
    auto run = adopt(rt, listener, std::move(handler), limits, std::move(on_failure));
    if (run) (*run)->accept();
    return run;
}

void ServerRun::accept() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping || impl_->accepting) return;
        impl_->accepting = true;
    }
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
}

ServerRun::~ServerRun() {
    shutdown();
    wait();
}

void ServerRun::shutdown() {
    auto impl = impl_;
    // Socket operations belong on the loop's threads; hand the stop over to them.
    asio::post(impl->io, [impl] {
        std::lock_guard lock(impl->mutex);
        if (impl->stopping) return;
        impl->stopping = true;
        if (!impl->accepting) impl->acceptor_done = true;
        boost::system::error_code ignored;
        impl->acceptor.cancel(ignored);
        impl->acceptor.close(ignored);
        impl->close_idle_locked();
        impl->drain_timer.expires_after(impl->limits.drain_limit);
        impl->drain_timer.async_wait([impl](const boost::system::error_code& ec) {
            if (ec) return;
            std::lock_guard lock(impl->mutex);
            impl->close_all_locked();
        });
    });
}

void ServerRun::wait() {
    std::unique_lock lock(impl_->mutex);
    impl_->all_closed.wait(lock, [this] { return impl_->finished_locked(); });
    asio::post(impl_->io, [impl = impl_] { impl->drain_timer.cancel(); });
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
