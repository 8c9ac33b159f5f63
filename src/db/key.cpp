#include "db/key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sodium.h>

#include "text.hpp"

namespace tapfold::db {
namespace fs = std::filesystem;

namespace {
Error io_error(std::string_view what, int err) { return Error::io(std::string(what) + ": " + std::strerror(err), err); }
}  // namespace

bool is_key_text(std::string_view s) {
    if (s.size() != kKeyLength) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string new_key_text() {
    if (sodium_init() < 0) std::abort();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0f]);
    }
    sodium_memzero(bytes, sizeof bytes);
    return out;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view content) {
    fs::path tmp = path;
    tmp += ".tmp";
    // Never written through a link put in its place, and owner-only whatever mode a file left
    // there had.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(io_error("create " + tmp.filename().string(), errno));
    if (::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(io_error("close " + tmp.filename().string() + " to others", e));
    }
    std::size_t done = 0;
    while (done < content.size()) {
        auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(io_error("write " + tmp.filename().string(), e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(io_error("flush " + tmp.filename().string(), e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(io_error("rename into " + path.filename().string(), e));
    }
    return {};
}

namespace {

// The longest db.key read: the key with any white space a hand edit leaves around it. A longer
// file is no key, and is never read through: one of a terabyte would take the start's memory.
constexpr std::size_t kLongestKeyFile = 256;

Error not_a_key(std::uintmax_t size) {
    return Error::io("db.key is not a key: it is " + std::to_string(size) + " bytes long, and a key is " +
                     std::to_string(kKeyLength) +
                     " characters: put the venue's own db.key in its place and start Tapfold again");
}

// db.key as it is in the folder: never through a link, never a pipe or device put in its place,
// never more than a key's worth, and owner-only from now on, whatever mode it was given. What
// it holds, as read.
Result<std::string> read_key_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(io_error("read db.key", errno));
    struct stat st{};
    std::string text;
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (static_cast<std::uintmax_t>(st.st_size) > kLongestKeyFile) err = EFBIG;
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) err = errno;
    // One more byte than a key file may hold, to tell one that grew since it was looked at.
    char buf[kLongestKeyFile + 1];
    while (err == 0 && text.size() < sizeof buf) {
        const auto n = ::read(fd, buf, sizeof buf - text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (err == EINVAL) return fail(Error::io("db.key is not a plain file"));
    if (err == EFBIG) return fail(not_a_key(static_cast<std::uintmax_t>(st.st_size)));
    if (err != 0) return fail(io_error("read db.key", err));
    if (text.size() > kLongestKeyFile) return fail(not_a_key(text.size()));
    return text;
}

}  // namespace

Result<std::string> read_db_key(const fs::path& data_dir) {
    std::string key(trim_ascii(TRY(read_key_file(data_dir / "db.key"))));
    if (key.empty()) return fail(Error::io("db.key is blank"));
    return key;
}

Result<std::string> load_or_create_db_key(const fs::path& data_dir) {
    const fs::path key_path = data_dir / "db.key";
    const fs::path db_path = data_dir / "bar.db";
    // What the folder holds by these names, links included: a link is never taken for nothing.
    const auto in_folder = [](const fs::path& p) -> Result<bool> {
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0) return true;
        if (errno == ENOENT) return false;
        return fail(io_error("check " + p.filename().string(), errno));
    };
    const bool key_exists = TRY(in_folder(key_path));
    const bool db_exists = TRY(in_folder(db_path));

    if (key_exists) {
        std::string key(trim_ascii(TRY(read_key_file(key_path))));
        if (is_key_text(key)) return key;
        // Blank or damaged: only safe to replace when there is no database it could belong to.
        if (db_exists) return fail(Error::io("db.key is blank or damaged and bar.db exists; the key file was left as it is"));
    } else if (db_exists) {
        return fail(Error::io("db.key is missing but bar.db exists"));
    }

    std::string key = new_key_text();
    if (auto r = write_file_atomically(key_path, key); !r) return fail(r.error());
    return key;
}

}  // namespace tapfold::db
