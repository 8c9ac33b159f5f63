#include "db/key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "text.hpp"

namespace tapfold::db {
namespace fs = std::filesystem;

namespace {
Error io_error(std::string_view what, int err) { return Error::io(std::string(what) + ": " + std::strerror(err), err); }
}  // namespace

bool is_key_text(std::string_view s) {
    if (s.size() != 64) return false;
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
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(io_error("create " + tmp.filename().string(), errno));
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

Result<std::string> read_db_key(const fs::path& data_dir) {
    std::ifstream in(data_dir / "db.key", std::ios::binary);
    if (!in) return fail(io_error("read db.key", errno));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(Error::io("read db.key: read failed"));
    std::string key(trim_ascii(ss.str()));
    if (key.empty()) return fail(Error::io("db.key is blank"));
    return key;
}

Result<std::string> load_or_create_db_key(const fs::path& data_dir) {
    const fs::path key_path = data_dir / "db.key";
    const fs::path db_path = data_dir / "bar.db";
    std::error_code ec;
    const bool key_exists = fs::exists(key_path, ec);
    if (ec) return fail(Error::io("check db.key: " + ec.message()));
    const bool db_exists = fs::exists(db_path, ec);
    if (ec) return fail(Error::io("check bar.db: " + ec.message()));

    if (key_exists) {
        std::ifstream in(key_path, std::ios::binary);
        if (!in) return fail(Error::io("read db.key: " + std::string(std::strerror(errno))));
        std::stringstream ss;
        ss << in.rdbuf();
        if (in.bad()) return fail(Error::io("read db.key: read failed"));
        const std::string raw = ss.str();
        std::string key(trim_ascii(raw));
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
