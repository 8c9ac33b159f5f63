#pragma once
// The one HTTP client of the agent: JSON POSTs to the relay, and the relay's clock as read from
// the Date header of its replies.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelwyn {

struct ServerClock {
    std::int64_t offset_secs = 0;
    std::int64_t taken_at = 0;  // PC's Unix seconds when the reply's head arrived
};

// The largest reply body read from the relay: a check-in's instructions take a few kilobytes.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
inline constexpr const char* kReplyTooLarge = "the post office's reply was over 4 MB, so it was not read";

struct RelayReply {
    int status = 0;
    std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class RelayClient {
public:
    // unix_now: the PC's UTC clock; stop: ends a request under way when it turns true.
    RelayClient(std::function<std::int64_t()> unix_now, const std::atomic<bool>* stop);
    // A reply of any status, or the failure text "can't reach the post office: …" (or
    // kReplyTooLarge for a body over kMaxReplyBytes, which is read no further).
    std::variant<RelayReply, std::string> post_json(const std::string& url, const std::string& body,
                                                    const Headers& extra);
    std::optional<ServerClock> server_clock() const;
    void record_server_time(std::optional<std::string_view> date, std::int64_t pc_now);

    long connect_timeout_secs = 15;
    long request_timeout_secs = 45;

private:
    std::function<std::int64_t()> unix_now_;
    const std::atomic<bool>* stop_;
    mutable std::mutex clock_mutex_;
    std::optional<ServerClock> clock_;
};

}  // namespace zelwyn
