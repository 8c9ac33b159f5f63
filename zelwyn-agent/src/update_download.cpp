// One download attempt of the pending installer, with libcurl: resumed with a range request
// from the partial file, redirects followed only to https, the body streamed to disk.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <fstream>

#include "agent_logger.hpp"
#include "agent_text.hpp"
#include "minisign.hpp"
#include "transfer_rules.hpp"
#include "update_room.hpp"
#include "updater.hpp"

namespace zelwyn {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDownloadBuffer = 65'536;
constexpr std::uint64_t kLinkCheckEvery = 1'048'576;

// The start of "bytes {start}-{end}/{total}", or none.
std::optional<std::uint64_t> content_range_start(std::string_view value) {
    // For "bytes 500-999/1000" the part up to the dash is taken and gives 500. The header line
    // still carries its line end here, hence the trim.
    value = trim_space(value);
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    auto number = trim_space(value.substr(0, value.find('-')));
    if (number.starts_with('+')) number.remove_prefix(1);
    return parse_u64(number);
}

}  // namespace

// What one attempt decided, and the state its callbacks share.
struct DownloadAttempt {
    // none holds until something is decided. complete goes on to the check of the file, retry and
    // fail report to the updater, and abandon leaves silently because the job changed or the link
    // went off.
    enum class End { none, complete, retry, fail, abandon };
    Updater& updater;
    const Offer& offer;
    std::uint64_t generation;
    fs::path part;
    CURL* curl = nullptr;
    std::uint64_t have = 0;
    std::FILE* file = nullptr;
    bool body_started = false;
    std::uint64_t since_check = 0;
    std::optional<std::uint64_t> range_start;
    End end = End::none;
    std::string message;

    // The first decision stands. A callback that decides then returns 0, which libcurl turns into
    // a write error, and that later error must not replace the real reason.
    void decide(End e, std::string m) {
        if (end == End::none) {
            end = e;
            message = std::move(m);
        }
    }

    bool still_current() {
        std::lock_guard lock(updater.mutex_);
        return updater.job_.generation == generation;
    }

    // An attempt whose job was replaced must not write its progress into the new job, so the
    // generation is compared under the same lock as the write.
    void set_downloaded(std::uint64_t n, bool clear_error) {
        std::lock_guard lock(updater.mutex_);
        if (updater.job_.generation != generation) return;
        updater.job_.downloaded = n;
        if (clear_error) updater.job_.last_error.reset();
    }

    // Opens the partial file for the reply's first body bytes; false ends the transfer.
    bool open_for_body() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) return false;
        // Appending is right only when the reply starts exactly where the file ends. With 1000
        // bytes on disk, "bytes 1000-4999/5000" is appended, while a 200 carries the file from its
        // start, so the partial file is emptied and have returns to 0.
        const bool append = status == 206 && range_start && *range_start == have;
        if (status == 200 || (status == 206 && !append)) {
            have = 0;
            file = std::fopen(part.c_str(), "wb");
        } else if (append) {
            file = std::fopen(part.c_str(), "r+b");
            if (file) std::fseek(file, 0, SEEK_END);
        } else {
            decide(End::retry, "the update server answered " + std::to_string(status));
            return false;
        }
        if (!file) {
            decide(End::fail, download_write_failure(errno));
            return false;
        }
        body_started = true;
        set_downloaded(have, true);
        return true;
    }

    // Returns n when the chunk is in the file; a smaller number makes libcurl stop the transfer.
    // The job is looked at before the write, so a replaced job adds nothing more to the file.
    std::size_t take(const char* data, std::size_t n) {
        if (!body_started && !open_for_body()) return 0;
        if (!still_current()) {
            decide(End::abandon, {});
            return 0;
        }
        if (since_check >= kLinkCheckEvery) {
            if (!updater.link_on()) {
                decide(End::abandon, {});
                return 0;
            }
            since_check = 0;
        }
        // Checked before writing, so the file can't outgrow the offer: with a size of 1000, 900 on
        // disk and 200 arriving, nothing of the chunk is written.
        if (have + n > offer.size) {
            decide(End::fail, "the file is larger than " + std::to_string(offer.size) + " bytes");
            return 0;
        }
        // Flushed chunk by chunk, because the next attempt takes its resume offset from the file's
        // size.
        if (std::fwrite(data, 1, n, file) != n || std::fflush(file) != 0) {
            decide(End::retry, download_write_failure(errno));
            return 0;
        }
        have += n;
        since_check += n;
        set_downloaded(have, false);
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<DownloadAttempt*>(self)->take(data, size * count);
    }

    // libcurl calls this once per header line, status line and closing blank line included, for
    // each reply in a redirect chain. Content-Range is therefore known before the blank line opens
    // the file.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* a = static_cast<DownloadAttempt*>(self);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) a->range_start.reset();  // a new reply (after a redirect)
        // The headers of the reply that carries the file are in: a 200 makes the partial file
        // anew at once, so a reply that dies before its first byte still starts from scratch.
        if ((line == "\r\n" || line == "\n") && !a->body_started) {
            long status = 0;
            curl_easy_getinfo(a->curl, CURLINFO_RESPONSE_CODE, &status);
            if ((status == 200 || status == 206) && !a->open_for_body()) return 0;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "content-range") a->range_start = content_range_start(line.substr(colon + 1));
        }
        return size * count;
    }
};

// Makes one attempt, which ends silently, through retry, through fail_update, or with the job
// marked ready. The generation ties it to the job it was started for. Fetched bytes go to the
// .part file, whose size tells the next attempt where to resume.
void Updater::download_once(const Offer& offer, std::uint64_t generation) {
    start_curl();
    auto done_path = installer_path(offer.version);
    auto part = done_path;
    part += ".part";
    DownloadAttempt a{*this, offer, generation, part};
    std::error_code ec;
    a.have = fs::exists(part, ec) ? fs::file_size(part, ec) : 0;
    if (ec) a.have = 0;
    if (offer.size < a.have) {
        fs::remove(part, ec);
        a.have = 0;
    }
    // A file of full size, such as one left by an attempt that ended before the check, skips the
    // network and goes straight to the check.
    if (a.have != offer.size) {
        // The rest of the file must fit beside the venue's data, on a disk that may have
        // filled since the offer was taken.
        if (auto no_room = no_room_for(offer.size - a.have)) return retry(generation, *no_room);
        a.curl = curl_easy_init();
        if (!a.curl) return retry(generation, "can't reach the update server: no HTTP client");
        char error[CURL_ERROR_SIZE] = {};
        const std::string range = "bytes=" + std::to_string(a.have) + "-";
        curl_easy_setopt(a.curl, CURLOPT_URL, offer.url.c_str());
        follow_agent_transfer_rules(a.curl);
        curl_easy_setopt(a.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup_.connect_timeout.count()));
        curl_easy_setopt(a.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // libcurl counts this in whole seconds and 0 would switch the limit off, so a read timeout
        // of 500 becomes 1 instead of 0.
        curl_easy_setopt(a.curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, setup_.read_timeout.count() / 1000)));
        curl_easy_setopt(a.curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadBuffer));
        curl_easy_setopt(a.curl, CURLOPT_ERRORBUFFER, error);
        // CURLOPT_RANGE wants the range without its unit: skipping the 6 characters of "bytes="
        // leaves, say, "1000-". With nothing on disk no range is sent.
        if (a.have > 0) curl_easy_setopt(a.curl, CURLOPT_RANGE, range.c_str() + 6);
        curl_easy_setopt(a.curl, CURLOPT_WRITEFUNCTION, &DownloadAttempt::on_body);
        curl_easy_setopt(a.curl, CURLOPT_WRITEDATA, &a);
        curl_easy_setopt(a.curl, CURLOPT_HEADERFUNCTION, &DownloadAttempt::on_header);
        curl_easy_setopt(a.curl, CURLOPT_HEADERDATA, &a);
        const CURLcode code = curl_easy_perform(a.curl);
        long status = 0;
        curl_easy_getinfo(a.curl, CURLINFO_RESPONSE_CODE, &status);
        if (a.file) std::fclose(a.file);
        a.file = nullptr;
        const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        curl_easy_cleanup(a.curl);

        // Transport trouble is worth another try. A write error under a status of 400 or more is
        // open_for_body's own stop, so it passes on to the choice by status below: a 404 page ends
        // as a failure, not as an unreachable server.
        if (a.end == DownloadAttempt::End::none && code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status >= 400)) {
            if (a.body_started) a.decide(DownloadAttempt::End::retry, clip_text("the download stopped: " + why, 200));
            else a.decide(DownloadAttempt::End::retry, clip_text("can't reach the update server: " + why, 200));
        }
        if (a.end == DownloadAttempt::End::none) {
            const auto s = std::to_string(status);
            // A missing file or a plain refusal ends the update. 408, 429 and the 5xx answers may
            // pass, so they fall through to a retry.
            if (status == 404 || status == 410) a.decide(DownloadAttempt::End::fail, "the update file isn't on the server (" + s + ")");
            else if (status >= 400 && status < 500 && status != 408 && status != 429 && status != 416)
                a.decide(DownloadAttempt::End::fail, "the update server refused the download (" + s + ")");
            else if (status == 416) {
                // The server can't serve the range asked for. With the partial file gone, the next
                // attempt sends no range.
                fs::remove(part, ec);
                a.set_downloaded(0, false);
                a.decide(DownloadAttempt::End::retry, "the download had to start again");
            } else if (status == 200 || status == 206) {
                // A reply with an empty body still starts the file again, unless it resumed it.
                if (!a.body_started && !(status == 206 && a.range_start && *a.range_start == a.have)) {
                    a.have = 0;
                    if (std::FILE* f = std::fopen(part.c_str(), "wb")) std::fclose(f);
                }
                // A body can end without a libcurl error and still be shorter than the offer, so
                // only the exact size counts as complete.
                if (a.have == offer.size) a.decide(DownloadAttempt::End::complete, {});
                else a.decide(DownloadAttempt::End::retry, "the download stopped early");
            } else {
                a.decide(DownloadAttempt::End::retry, "the update server answered " + s);
            }
        }
    } else {
        a.end = DownloadAttempt::End::complete;
    }

    switch (a.end) {
        case DownloadAttempt::End::abandon: return;
        case DownloadAttempt::End::retry: return retry(generation, a.message);
        case DownloadAttempt::End::fail: return fail_update(offer.version, a.message);
        default: break;
    }
    // Prove and keep the file.
    {
        // A complete file counts for nothing until its size, sha256 and signature are checked with
        // the updater's key; resumed and leftover files pass through here too.
        const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        Outcome<void> checked = fd < 0 ? Outcome<void>(std::unexpected("can't read the download: " + std::string(std::strerror(errno))))
                                       : verify_open_file(fd, {offer.size, offer.sha256, offer.signature}, setup_.key);
        if (fd >= 0) ::close(fd);
        if (!checked) return fail_update(offer.version, checked.error());
    }
    fs::rename(part, done_path, ec);
    if (ec) return fail_update(offer.version, "can't keep the download: " + ec.message());
    {
        std::lock_guard lock(mutex_);
        // If the job was replaced in the meantime, it is neither marked ready nor reported.
        if (job_.generation != generation) return;
        job_.ready = true;
        job_.last_error.reset();
        save_update_state();
    }
    agent_logger("zelwyn_agent::updates")->info("zelwyn agent: update {} downloaded and checked", offer.version);
    push_update_result("downloaded", offer.version, nlohmann::json::object());
}

}  // namespace zelwyn
