/*
 * Announces a service on the local network by multicast DNS and answers queries for it.
 * start_mdns_responder opens the socket, an eventfd and the libmdnsd daemon and hands all three to
 * a responder object, whose thread runs the loop in run(). Callers on other threads only queue
 * commands and write to the eventfd; the loop takes the queue, changes the records and lets
 * mdnsd_step do the network traffic. Name conflicts come back through on_conflict and are read
 * with name_taken.
 */
#include "server/mdns.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "log.hpp"

#include "server/mdnsd_c.hpp"

namespace tapfold::server {
namespace {

constexpr int kMdnsPort = 5353;
constexpr const char* kMdnsGroup = "224.0.0.251";
// Packet size given to mdnsd_new: with 28 bytes of IPv4 and UDP headers it makes 1428, under
// Ethernet's 1500.
constexpr int kFrame = 1400;
constexpr unsigned long kHostTtl = 120;      // SRV and A: records that name this machine
constexpr unsigned long kServiceTtl = 4500;  // PTR and TXT

bool valid_label(std::string_view label) { return !label.empty() && label.size() <= 63 && label.find('.') == std::string_view::npos; }

// Reads errno, so it must be called straight after the call that failed.
Error sys_error(std::string_view what) { return Error::io(std::string(what) + ": " + std::strerror(errno)); }

// libmdnsd is not thread-safe: the daemon and every record belong to the responder's thread,
// which takes registrations and withdrawals from a queue.
class LibMdnsdResponder final : public MdnsResponder {
public:
    LibMdnsdResponder(int socket, int wake, mdns_daemon_t* daemon) : socket_(socket), wake_(wake), daemon_(daemon) {
        // Started in the body, once every member is initialised, because run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }

    ~LibMdnsdResponder() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        // The thread must have ended before the daemon is freed and the descriptors are closed,
        // since run() uses all of them without a lock.
        thread_.join();
        mdnsd_free(daemon_);
        ::close(socket_);
        ::close(wake_);
    }

    Result<void> register_service(const ServiceInfo& service) override {
        Command c;
        c.add = true;
        c.service = service;
        return push(std::move(c));
    }

    std::optional<std::string> name_taken() const override {
        std::lock_guard lock(mutex_);
        return taken_;
    }

    Result<std::future<void>> unregister(const std::string& fullname) override {
        Command c;
        c.fullname = fullname;
        // The future has to be taken before the command, and the promise in it, is moved into the
        // queue.
        auto answered = c.done.get_future();
        if (auto r = push(std::move(c)); !r) return fail(r.error());
        return answered;
    }

private:
    struct Command {
        bool add = false;
        ServiceInfo service;   // add
        std::string fullname;  // remove
        std::promise<void> done;
    };
    // Name and type are kept beside the pointer because on_conflict is told only those two.
    struct Record {
        std::string name;
        int type = 0;
        mdns_record_t* record = nullptr;  // null once libmdnsd has dropped it after a name conflict
    };
    struct Published {
        std::string fullname;
        std::vector<Record> records;
    };

    int socket_;
    int wake_;
    mdns_daemon_t* daemon_;
    // Guards commands_, stopping_ and taken_. It must not be held during a call into libmdnsd:
    // on_conflict locks it on the same thread, and a std::mutex can't be locked twice.
    mutable std::mutex mutex_;
    std::deque<Command> commands_;
    bool stopping_ = false;
    std::optional<std::string> taken_;  // under mutex_: a name another device answers for
    std::list<Published> published_;  // the thread's own
    std::thread thread_;

    Result<void> push(Command c) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return fail(Error::internal("the mDNS responder has stopped"));
            commands_.push_back(std::move(c));
        }
        // Woken after the command is queued, so the thread finds it when it looks.
        wake();
        return {};
    }

    void wake() {
        const std::uint64_t one = 1;
        // The result can be ignored: the write would block only on a full counter, and then the
        // eventfd is already readable.
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void run() {
        auto logger = log::get("tapfold_lib::server::sharing");
        // Zero makes the first poll return at once, so the daemon gets its first step without
        // waiting for traffic.
        timeval tv{};
        bool reported = false;
        while (true) {
            // Microseconds are rounded up, so a wait of 200 µs becomes 1 ms and not a busy loop of
            // zero waits; 2 s and 500000 µs give 2500 ms. The cap of an hour keeps the product
            // within an int.
            const int timeout_ms = static_cast<int>(std::min<long>(tv.tv_sec, 3600) * 1000 + (tv.tv_usec + 999) / 1000);
            pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
            std::vector<std::promise<void>> answered;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                // One read clears the counter however many wakes have added up. It comes before
                // the swap: a command queued later then leaves the eventfd readable for the next
                // poll, where the opposite order could swallow its wake and leave it waiting out
                // the timeout.
                [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
                std::deque<Command> batch;
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) break;
                    batch.swap(commands_);
                }
                for (auto& c : batch) {
                    if (c.add) {
                        publish(c.service);
                    } else {
                        withdraw(c.fullname);
                        answered.push_back(std::move(c.done));
                    }
                }
            }
            bool readable = (fds[0].revents & POLLIN) != 0;
            if (readable && published_.empty()) {
                // Nothing to answer for: the network's packets are dropped unread.
                char sink[MAX_PACKET_LEN];
                // The socket is nonblocking, so this ends once it is empty. Left unread, the
                // packets would make each poll return at once.
                while (::recv(socket_, sink, sizeof sink, 0) > 0) {
                }
                readable = false;
            }
            // Runs even with nothing published, as a service withdrawn just above still has its
            // last packets to send. It also sets tv, the longest wait before the next step.
            const int rc = mdnsd_step(daemon_, socket_, readable, true, &tv);
            if (rc != 0) {
                // A network that is gone or not up yet: try again shortly, and say so once.
                if (!reported) logger->warn("mDNS responder couldn't use the network (step {})", rc);
                reported = true;
                tv = {1, 0};
            } else {
                reported = false;
            }
            // Answered after the step, which sends the withdrawn records. A failed step answers
            // too, so a lost network doesn't keep the caller waiting.
            for (auto& p : answered) p.set_value();
        }
    }

    void add_record(Published& p, const std::string& name, int type, mdns_record_t* r) {
        p.records.push_back({name, type, r});
    }

    void publish(const ServiceInfo& s) {
        {
            // A new registration probes its names afresh.
            std::lock_guard lock(mutex_);
            // Cleared before the new records exist; a conflict over them is found in a later step
            // and sets it again.
            taken_.reset();
        }
        auto& p = published_.emplace_back();
        p.fullname = s.fullname();
        std::vector<char> host(s.host.begin(), s.host.end());
        host.push_back('\0');
        in_addr ip{};
        ::inet_pton(AF_INET, s.ipv4.c_str(), &ip);

        // A browser follows these records in turn: the services name leads to the type, the type
        // to the full name, SRV to host and port, and A to the address. The PTR names are shared
        // because other devices may answer for them too; the unique ones can conflict.
        auto* r = mdnsd_shared(daemon_, "_services._dns-sd._udp.local.", QTYPE_PTR, kServiceTtl);
        mdnsd_set_host(daemon_, r, s.type.c_str());
        add_record(p, "_services._dns-sd._udp.local.", QTYPE_PTR, r);

        r = mdnsd_shared(daemon_, s.type.c_str(), QTYPE_PTR, kServiceTtl);
        mdnsd_set_host(daemon_, r, p.fullname.c_str());
        add_record(p, s.type, QTYPE_PTR, r);

        r = mdnsd_unique(daemon_, p.fullname.c_str(), QTYPE_SRV, kHostTtl, &LibMdnsdResponder::on_conflict, this);
        mdnsd_set_srv(daemon_, r, 0, 0, s.port, host.data());
        add_record(p, p.fullname, QTYPE_SRV, r);

        // No properties: a TXT record holding one empty string.
        r = mdnsd_unique(daemon_, p.fullname.c_str(), QTYPE_TXT, kServiceTtl, &LibMdnsdResponder::on_conflict, this);
        mdnsd_set_raw(daemon_, r, "", 1);
        add_record(p, p.fullname, QTYPE_TXT, r);

        r = mdnsd_unique(daemon_, s.host.c_str(), QTYPE_A, kHostTtl, &LibMdnsdResponder::on_conflict, this);
        mdnsd_set_ip(daemon_, r, ip);
        add_record(p, s.host, QTYPE_A, r);
    }

    // Removes the first entry with this name; an unknown name changes nothing, and run() still
    // answers its promise.
    void withdraw(const std::string& fullname) {
        for (auto it = published_.begin(); it != published_.end(); ++it) {
            if (it->fullname != fullname) continue;
            // Each record goes out once more with a time-to-live of 0, then libmdnsd frees it.
            for (auto& rec : it->records)
                if (rec.record) mdnsd_done(daemon_, rec.record);
            published_.erase(it);
            return;
        }
    }

    // Another device answers for one of our unique names: libmdnsd drops the record.
    static void on_conflict(char* name, int type, void* arg) {
        auto* self = static_cast<LibMdnsdResponder*>(arg);
        // No lock is needed for published_, as libmdnsd calls back on the responder's thread. The
        // pointer is nulled so that withdraw doesn't pass a dropped record to mdnsd_done. The type
        // must match as well, since SRV and TXT share the full name.
        for (auto& p : self->published_)
            for (auto& rec : p.records)
                if (rec.record && rec.type == type && rec.name == name) rec.record = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            self->taken_ = name;
        }
        log::get("tapfold_lib::server::sharing")->warn("another device on the network answers for the mDNS name {}", name);
    }
};

}  // namespace

Result<ServiceInfo> describe_service(std::string_view type, std::string_view instance, std::string_view host,
                                     std::string_view ipv4, std::uint16_t port) {
    if (!(type.ends_with("._tcp.local.") || type.ends_with("._udp.local.")) || !type.starts_with('_'))
        return fail(Error::internal("the service type must look like _http._tcp.local."));
    if (instance.empty() || instance.size() > 63) return fail(Error::internal("the instance name must have 1 to 63 bytes"));
    // Cuts the 7 characters of ".local." and checks what is left: "till.local." gives "till",
    // while "a.b.local." is refused for its inner dot.
    if (!host.ends_with(".local.") || !valid_label(host.substr(0, host.size() - 7)))
        return fail(Error::internal("the host name must be one label in .local."));
    in_addr ip{};
    if (::inet_pton(AF_INET, std::string(ipv4).c_str(), &ip) != 1) return fail(Error::internal("not an IPv4 address: " + std::string(ipv4)));
    if (port == 0) return fail(Error::internal("the port must not be 0"));
    return ServiceInfo{std::string(type), std::string(instance), std::string(host), std::string(ipv4), port};
}

Result<std::shared_ptr<MdnsResponder>> start_mdns_responder() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys_error("mDNS socket"));
    // Closes only the socket; later resources need their own release. The error is built before
    // the call, so close can't change the errno it reports.
    auto give_up = [fd](Error e) -> Result<std::shared_ptr<MdnsResponder>> {
        ::close(fd);
        return fail(std::move(e));
    };
    // Both options must be set before bind, so that port 5353 can be shared with another responder
    // on this machine that sets them too.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(kMdnsPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return give_up(sys_error("bind to port 5353"));
    ip_mreq group{};
    ::inet_pton(AF_INET, kMdnsGroup, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        return give_up(sys_error("join the mDNS group"));
    // Multicast DNS packets are sent with a TTL of 255; loopback lets programs on this same
    // machine hear them.
    const unsigned char ttl = 255, loop = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return give_up(sys_error("eventfd"));
    mdns_daemon_t* daemon = mdnsd_new(QCLASS_IN, kFrame);
    if (!daemon) {
        ::close(wake);
        return give_up(Error::internal("libmdnsd couldn't start"));
    }
    static std::once_flag quiet;
    std::call_once(quiet, [] { mdnsd_log_level(const_cast<char*>("err")); });
    // From here the object owns the socket, the eventfd and the daemon, and its destructor
    // releases them.
    return std::make_shared<LibMdnsdResponder>(fd, wake, daemon);
}

}  // namespace tapfold::server
