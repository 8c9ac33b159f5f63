/*
 * Checks a downloaded file against its stated size, its SHA-256 and a minisign signature. Key and
 * signature texts come wrapped in base64: each is decoded to the text of a small file, split into
 * lines, and its base64 lines are decoded again into fixed-size records. verify_open_file does the
 * cheap checks first, then feeds both hashes in one pass over the descriptor and compares them
 * once the end is reached. It must parse the key before it hashes, because libsodium is started
 * while the text is decoded.
 */
#include "minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "agent_text.hpp"

namespace zelwyn {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kPiece = 65'536;

std::optional<std::string> decoded_text(std::string_view base64_text) {
    const auto bytes = base64_decode(trim_space(base64_text));
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // libsodium gives 1 when it is already started, so only a negative result is a failure and
    // repeated calls do no harm.
    if (sodium_init() < 0) return std::nullopt;
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A newline at the very end adds no empty line: "a\r\nb\n" gives "a" and "b". Empty lines in
    // the middle are kept, because the callers pick lines by index.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string system_error() { return std::strerror(errno); }

}  // namespace

std::optional<MinisignKey> parse_update_key(std::string_view base64_text) {
    const auto text = decoded_text(base64_text);
    if (!text) return std::nullopt;
    const auto lines = lines_of(*text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
    const auto raw = base64_decode(trim_space(lines[1]));
    // 42 bytes are 2 for the algorithm letters, 8 for the key id and 32 for the Ed25519 public
    // key, so the fixed copies below stay inside the buffer.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    MinisignKey key;
    std::memcpy(key.id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

std::optional<MinisignSignature> parse_update_signature(std::string_view base64_text) {
    const auto text = decoded_text(base64_text);
    if (!text) return std::nullopt;
    const auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
    const auto raw = base64_decode(trim_space(lines[1]));
    const auto global = base64_decode(trim_space(lines[3]));
    // 74 bytes are 2 for the algorithm letters, 8 for the key id and 64 for the signature; the
    // global signature stands alone as 64.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::nullopt;
    MinisignSignature sig;
    // "ED" signs the file's BLAKE2b hash and "Ed" the file's own bytes. Both parse, but
    // verify_open_file refuses the second with its own text.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.prehashed = true;
    else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd')) return std::nullopt;
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Kept without its prefix, since the global signature covers only what follows it.
    sig.trusted_comment = lines[2].substr(kTrusted.size());
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Outcome<void> verify_open_file(int fd, const FileFacts& facts, std::string_view key_text) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected("can't read the download: " + system_error());
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // A wrong length ends here, before any of the file is read.
    if (length != facts.size)
        return std::unexpected("the file is " + std::to_string(length) + " bytes, not " + std::to_string(facts.size));
    const auto key = parse_update_key(key_text);
    if (!key) return std::unexpected(std::string("the app's update key is damaged"));
    const auto sig = parse_update_signature(facts.signature);
    if (!sig) return std::unexpected(std::string("the signature is damaged"));
    if (!sig->prehashed) return std::unexpected(std::string("the signature is in a form this app doesn't accept"));

    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    crypto_generichash_state blake;
    // No key and the 64-byte maximum output: this is the plain BLAKE2b-512 that a prehashed
    // signature covers.
    crypto_generichash_init(&blake, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> piece(kPiece);
    // pread takes its own offset, so hashing begins at byte 0 wherever the descriptor stands and
    // leaves its position alone. With full reads, 150,000 bytes come as 65,536, 65,536 and 18,928;
    // a short read only means more rounds.
    for (off_t at = 0;;) {
        const auto got = ::pread(fd, piece.data(), piece.size(), at);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("can't read the download: " + system_error());
        }
        if (got == 0) break;
        crypto_hash_sha256_update(&sha, piece.data(), static_cast<unsigned long long>(got));
        crypto_generichash_update(&blake, piece.data(), static_cast<unsigned long long>(got));
        at += got;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    // An exact text comparison: a digest given in upper-case hex would not match.
    if (hex_lower(digest, sizeof digest) != facts.sha256) return std::unexpected(std::string("the file's sha256 doesn't match"));
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&blake, hash, sizeof hash);

    const auto no_match = std::unexpected(std::string("the signature does not match"));
    if (sig->key_id != key->id) return no_match;
    if (crypto_sign_verify_detached(sig->signature.data(), hash, sizeof hash, key->public_key.data()) != 0) return no_match;
    // The global signature covers the 64 signature bytes followed by the trusted comment. Checking
    // it ties the comment to this signature, so neither can be swapped alone.
    std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->public_key.data()) != 0)
        return no_match;
    return {};
}

}  // namespace zelwyn
