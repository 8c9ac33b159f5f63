/*
 * Sends JSON to the relay with libcurl and keeps the relay's clock from the replies. Each
 * post_json call builds a fresh curl handle and an Exchange on its own stack, which the callbacks
 * fill while the transfer runs. Afterwards the Date header goes to record_server_time, and the
 * outcome becomes either a reply or a failure text. Only the stored clock is shared between calls,
 * and its mutex guards it.
 */
#include "relay.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "transfer_rules.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace {

// State of one transfer, passed to the callbacks as their user pointer. It must outlive
// curl_easy_perform, as must the clock function and stop flag it points to.
struct Exchange {
    RelayClient* client;
    std::function<std::int64_t()>* unix_now;
    const std::atomic<bool>* stop;
    std::int64_t head_at = 0;
    bool head_started = false;
    std::optional<std::string> date;
    std::string body;
    bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head (after a redirect or a 100 Continue): its own Date counts.
        ex.head_at = (*ex.unix_now)();
        ex.head_started = true;
        ex.date.reset();
    } else if (line.size() > 5) {
        std::string name(line.substr(0, 5));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "date:") {
            auto value = line.substr(5);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
            ex.date = std::string(value);
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    // Tested before appending, so the body never grows past the cap. The flag tells this stop
    // apart from other write errors.
    if (ex.body.size() + size * count > kMaxReplyBytes) {
        ex.too_large = true;
        return 0;  // ends the transfer
    }
    ex.body.append(data, size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Without a stop flag the transfer can't be cancelled from here; any result but 0 makes
    // libcurl abort.
    const auto* stop = static_cast<Exchange*>(user)->stop;
    return stop && stop->load() ? 1 : 0;
}

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes are expected.
        // A stray continuation byte such as 0x80 fits no pattern and gives 0.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

RelayClient::RelayClient(std::function<std::int64_t()> unix_now, const std::atomic<bool>* stop)
    : unix_now_(std::move(unix_now)), stop_(stop) {
    start_curl();
}

std::variant<RelayReply, std::string> RelayClient::post_json(const std::string& url, const std::string& body,
                                                             const Headers& extra) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::string("can't reach the post office: the HTTP client didn't start");
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    for (const auto& [name, value] : extra) list = curl_slist_append(list, (name + ": " + value).c_str());
    // An empty value removes the "Expect: 100-continue" header, which libcurl may otherwise add to
    // larger posts and then wait on.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    Exchange ex{this, &unix_now_, stop_};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    follow_agent_transfer_rules(c);
    // Without this, libcurl turns the POST into a GET when it follows a 301, 302 or 303.
    curl_easy_setopt(c, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_secs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request_timeout_secs);
    // A reply announced as too large is refused before its body; one without a length stops
    // at the cap in on_body.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "zelwyn-agent");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    // Progress calls are off by default; without this line on_progress would never run and the
    // stop flag would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Done before the errors are looked at: a transfer that broke in its body still brought a
    // usable Date.
    if (ex.head_started && status > 0) record_server_time(ex.date, ex.head_at);
    // Must come before the general check, since a body stopped at the cap also has a head and
    // would otherwise pass as a reply.
    if (ex.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::string(kReplyTooLarge);
    // Only a transfer without a head counts as unreachable. One that breaks later is returned with
    // its status and the bytes received so far.
    if (code != CURLE_OK && (!ex.head_started || status == 0))
        return clip_text(std::string("can't reach the post office: ") + curl_easy_strerror(code), 300);
    RelayReply reply{static_cast<int>(status), std::move(ex.body)};
    // A body that isn't UTF-8 is emptied, yet the status still reaches the caller.
    if (!valid_utf8(reply.body)) reply.body.clear();
    return reply;
}

void RelayClient::record_server_time(std::optional<std::string_view> date, std::int64_t pc_now) {
    if (!date) return;
    const auto offset = parse_relay_date(*date, pc_now);
    // A missing or unreadable date leaves the last known clock in place.
    if (!offset) return;
    std::lock_guard lock(clock_mutex_);
    clock_ = ServerClock{*offset, pc_now};
}

std::optional<ServerClock> RelayClient::server_clock() const {
    std::lock_guard lock(clock_mutex_);
    return clock_;
}

}  // namespace zelwyn
