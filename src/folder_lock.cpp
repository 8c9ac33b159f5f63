#include "folder_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tapfold {

namespace fs = std::filesystem;

FolderLock::FolderLock(FolderLock&& o) noexcept
    : dir_fd_(std::exchange(o.dir_fd_, -1)), port_fd_(std::exchange(o.port_fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
    if (this != &o) {
        close_all();
        dir_fd_ = std::exchange(o.dir_fd_, -1);
        port_fd_ = std::exchange(o.port_fd_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() { close_all(); }

void FolderLock::close_all() {
    if (port_fd_ >= 0) ::close(std::exchange(port_fd_, -1));
    if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
}

void FolderLock::note_port(std::uint16_t port) {
    if (port_fd_ < 0) return;
    const std::string text = std::to_string(port) + "\n";
    if (::ftruncate(port_fd_, 0) != 0) return;
    [[maybe_unused]] auto written = ::pwrite(port_fd_, text.data(), text.size(), 0);
}

namespace {

Error io_error(const std::string& what, const fs::path& path, int err) {
    return Error::io(what + " " + path.string() + ": " + std::strerror(err), err);
}

constexpr mode_t kOthersMayWrite = S_IWGRP | S_IWOTH;

// How far a start looks into the data folder. The program's own files are a few dozen, at most
// a folder or two down; without a bound a tree put there (or a mount looping back into it)
// would hold the start up for as long as it takes to read. Past either bound the start is
// refused: what lies beyond was not looked at, so it could hold another user's file.
constexpr int kMaxFolderDepth = 16;
constexpr std::size_t kMaxEntries = 10'000;

// A word the shell takes as it is: quoted unless it holds only characters it never treats
// specially.
std::string shell_word(std::string_view s) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
    };
    if (!s.empty() && std::ranges::all_of(s, plain)) return std::string(s);
    std::string quoted = "'";
    for (const char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// This program's user: the name a sentence gives, the owner chown is given ("name:" also gives
// the user's own group), and how the superuser runs a command as this user; the numbers when
// the user has no name.
struct ProgramUser {
    std::string name;
    std::string chown_owner;
    std::string run_as;
};

ProgramUser program_user() {
    const uid_t uid = ::geteuid();
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return {found->pw_name, shell_word(found->pw_name) + ":", "runuser -u " + shell_word(found->pw_name) + " -- "};
    const std::string uid_text = std::to_string(uid);
    const std::string gid_text = std::to_string(::getegid());
    return {"user " + uid_text, uid_text + ":" + gid_text,
            "setpriv --reuid=" + uid_text + " --regid=" + gid_text + " --clear-groups -- "};
}

// The folder as the program opened it, links resolved, for a command to reach into it even when
// the path given was a link.
fs::path folder_as_opened(const fs::path& dir) {
    std::error_code ec;
    fs::path folder = fs::canonical(dir, ec);
    if (ec) folder = fs::absolute(dir, ec);
    if (ec) folder = dir;
    return folder;
}

// The one command, for the whole folder, that gives everything in it back to this program's
// user and closes it to everyone else. Nothing in it has to go: a file someone else put there is
// then this user's, and no one else can change it.
std::string give_back_command(const fs::path& dir, const ProgramUser& user) {
    const std::string word = shell_word(folder_as_opened(dir).string());
    return "chown -R " + user.chown_owner + " " + word + " && chmod -R go-rwx " + word;
}

// The end of every sentence about whose the folder is.
std::string give_back_advice(const fs::path& dir) {
    const ProgramUser user = program_user();
    return ", so everything in it must be " + user.name + "'s alone: to give it all back to " + user.name +
           " and close it to others, run this as the superuser, then start Tapfold again: " +
           give_back_command(dir, user);
}

std::string others_can_change_text(const fs::path& dir) {
    return "The data folder " + dir.string() + " can be changed by other users. Tapfold keeps its database key there" +
           give_back_advice(dir);
}

// Why the folder won't do, or empty: it holds the database key, so only its owner, who must
// be this program's user, may change what is in it.
std::string folder_refusal(const fs::path& dir, const struct stat& st) {
    if (st.st_uid != ::geteuid())
        return "The data folder " + dir.string() + " belongs to another user. Tapfold keeps its database key there" +
               give_back_advice(dir);
    return {};
}

// What a look through the folder found: an entry of another user's, or where it stopped at a
// bound.
struct Finding {
    fs::path path;
    bool past_bound = false;
};

// Everything a look through the folder notes: the first entry of another user's (or where it
// stopped), the first of the program's own entries that is a link, the folders in it others
// can write to, and how many other entries of the user's (files or folders, never links) others
// may read, write or reach into.
struct Look {
    std::optional<Finding> finding;
    std::optional<fs::path> link;
    std::vector<fs::path> open_folders;
    std::size_t open_to_others = 0;
};

// Whatever an earlier release or umask left, what the user keeps in the folder is theirs alone:
// owner's rights kept, everyone else's taken.
constexpr mode_t kOthersMay = 077;
mode_t owner_only(mode_t mode) { return mode & 0700; }

// The entries the program opens in the data folder itself, and its folder of backups, whose
// every entry is a copy it made. tapfold.lock is checked where it is opened.
constexpr std::string_view kBackupsFolder = "backups";
constexpr std::string_view kOwnEntries[] = {"db.key", "bar.db", "bar.db-wal", "bar.db-shm", "bar.db.restore",
                                            kBackupsFolder};

bool is_own_entry(int depth, bool in_backups, std::string_view name) {
    return in_backups || (depth == 1 && std::ranges::find(kOwnEntries, name) != std::end(kOwnEntries));
}

// Looks through the folder open at `dir_fd` and every folder in it, never through a link. Counts
// each entry against `entries_left`, and stops only at a bound: past it, what lies beyond was not
// looked at. With `close_open`, each entry of the user's that others may read, write or reach
// into is made owner-only, a folder before what is in it is read, so nothing can be put there
// after the look; a link is left as it is, never followed. An entry gone before it was looked at
// is passed over.
Result<void> look_through(int dir_fd, const fs::path& dir, int depth, bool in_backups, bool close_open,
                          std::size_t& entries_left, Look& look) {
    const int fd = ::dup(dir_fd);
    if (fd < 0) {
        const int err = errno;
        return fail(io_error("read", dir, err));
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        return fail(io_error("read", dir, err));
    }
    ::rewinddir(d);
    Result<void> looked;
    const auto note = [&](Finding f) {
        if (!look.finding || f.past_bound) look.finding = std::move(f);
    };
    while (looked && !(look.finding && look.finding->past_bound)) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (const int err = errno; err != 0) looked = fail(io_error("read", dir, err));
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (entries_left == 0) {
            note({dir, true});
            break;
        }
        --entries_left;
        struct stat st{};
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (const int err = errno; err != ENOENT) looked = fail(io_error("stat", dir / name, err));
            continue;
        }
        if (S_ISLNK(st.st_mode) && !look.link && is_own_entry(depth, in_backups, name)) look.link = dir / name;
        if (st.st_uid != ::geteuid()) {
            note({dir / name});
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (S_ISLNK(st.st_mode) || (st.st_mode & kOthersMay) == 0) continue;
            ++look.open_to_others;
            // By name, but never through a link: the folder it is in is already closed, and
            // AT_SYMLINK_NOFOLLOW refuses one put there all the same.
            if (close_open && ::fchmodat(dir_fd, e->d_name, owner_only(st.st_mode), AT_SYMLINK_NOFOLLOW) != 0)
                if (const int err = errno; err != ENOENT) looked = fail(io_error("close", dir / name, err));
            continue;
        }
        if (depth == kMaxFolderDepth) {
            note({dir / name, true});
            continue;
        }
        const int sub = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            // Gone, or no longer a folder since it was looked at: the next start looks again.
            if (const int err = errno; err != ENOENT && err != ENOTDIR && err != ELOOP)
                looked = fail(io_error("open", dir / name, err));
            continue;
        }
        // Whose is the folder that was opened, not the one looked at before.
        if (::fstat(sub, &st) != 0) {
            const int err = errno;
            looked = fail(io_error("stat", dir / name, err));
        } else if (st.st_uid != ::geteuid()) {
            note({dir / name});
        } else {
            if ((st.st_mode & kOthersMay) != 0) {
                if ((st.st_mode & kOthersMayWrite) != 0) look.open_folders.push_back(dir / name);
                else ++look.open_to_others;
                if (close_open && ::fchmod(sub, owner_only(st.st_mode)) != 0) {
                    const int err = errno;
                    looked = fail(io_error("close", dir / name, err));
                }
            }
            if (looked)
                looked = look_through(sub, dir / name, depth + 1, depth == 1 && name == kBackupsFolder, close_open,
                                      entries_left, look);
        }
        ::close(sub);
    }
    ::closedir(d);
    return looked;
}

Result<Look> look_through(int dir_fd, const fs::path& dir, bool close_open) {
    Look look;
    std::size_t entries_left = kMaxEntries;
    TRY(look_through(dir_fd, dir, 1, false, close_open, entries_left, look));
    return look;
}

std::string foreign_entry_text(const fs::path& dir, const fs::path& entry) {
    return entry.string() + " belongs to another user. Tapfold keeps its database key in the data folder" +
           give_back_advice(dir);
}

std::string others_can_change_text(const fs::path& dir, const fs::path& open, const fs::path& entry) {
    const std::string folder = open == dir ? "The data folder " + dir.string() : "The folder " + open.string();
    return folder + " can be changed by other users, and " + entry.string() +
           " belongs to another user. Tapfold keeps its database key there" + give_back_advice(dir);
}

std::string past_bound_text(const fs::path& dir, const fs::path& stopped_at) {
    return "The data folder " + dir.string() + " holds more than Tapfold looks through at a start (" +
           std::to_string(kMaxEntries) + " entries, folders " + std::to_string(kMaxFolderDepth) +
           " deep): it stopped at " + stopped_at.string() +
           ". Tapfold's own files are far fewer and never lie that deep: move what is not the venue's out of the "
           "data folder and start Tapfold again.";
}

// A name in the data folder that nothing has now, for a command to make its copy under: never
// one already there, which could be a link leading the copy into someone else's file.
std::string unused_name(int dir_fd) {
    std::string name = "tapfold-copy";
    for (std::size_t n = 2; n <= kMaxEntries + 1; ++n) {
        struct stat st{};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) break;
        name = "tapfold-copy-" + std::to_string(n);
    }
    return name;
}

// One of the program's own entries is a link. Whoever can change what it points at could change
// the venue's data through it (rewrite the key, swap in an older database), so it is never
// followed. The command puts a copy of what it points at in its place, made by this program's
// user: never by the superuser, who could be led to copy a file the user may not read. The copy
// is made in a folder the command itself makes new in the data folder (mkdir fails on anything
// there already, a link included), so it never writes through or into what is there now, and
// the data stays in the folder if anything fails. When the folder holds another user's entries
// it is first given back, as for any of them; the copy then needs the user's own rights too.
std::string link_text(const fs::path& dir, int dir_fd, const fs::path& link, const std::optional<fs::path>& foreign) {
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    const std::string said = link.string() + " is a symbolic link to ";
    const std::string why = ". Tapfold never uses its own files through a link: whoever can change what it points at "
                            "could change the venue's data";
    if (ec)
        return said + fs::read_symlink(link, ec).string() + ", which Tapfold can't reach" + why +
               ". Put the venue's own copy in its place and start Tapfold again.";
    const ProgramUser user = program_user();
    const fs::path folder = folder_as_opened(dir);
    const fs::path in_folder = folder / link.lexically_relative(dir);
    const fs::path copy_folder = folder / unused_name(dir_fd);
    const std::string made = shell_word(copy_folder.string());
    const std::string copy = shell_word((copy_folder / link.filename()).string());
    const std::string place = shell_word(in_folder.string());
    const std::string as_user = foreign ? user.run_as : "";
    const std::string command = as_user + "mkdir -m 700 -- " + made + " && " + as_user + "cp -RT -- " +
                                shell_word(target.string()) + " " + copy + " && unlink " + place + " && mv -T " + copy +
                                " " + place + " && rmdir -- " + made;
    if (!foreign)
        return said + target.string() + why + ". To put a copy of what it points at in its place, run this as " +
               user.name + ", then start Tapfold again: " + command;
    const std::string whose = *foreign == link ? "The link" : foreign->string();
    return said + target.string() + why + ". " + whose + " belongs to another user. To put a copy of what it points at in "
           "its place and give everything in the data folder back to " + user.name + ", closed to others, run this as "
           "the superuser, then start Tapfold again: " + give_back_command(dir, user) + " && " + command;
}

// The folder holds the database key, so nothing in it may be another user's, whatever its mode
// now: a file of theirs is one they can still change through a link of their own (a stranger's
// db.key rewritten later locks the venue out of its database). Whatever of the user's others
// may read, write or reach into (left so by an earlier release, or a umask of 002 or 000) is
// made the user's alone when nothing in the folder is another user's, the data folder first;
// looked at again once closed, for anything put there between the first look and the chmod.
// None of the program's own entries may be a link.
Result<std::string> contents_refusal(const fs::path& dir, int dir_fd, const struct stat& st, FolderClaim& claim) {
    const bool top_open = (st.st_mode & kOthersMayWrite) != 0;
    const bool top_loose = (st.st_mode & kOthersMay) != 0;
    auto look = TRY(look_through(dir_fd, dir, false));
    std::optional<fs::path> open;
    if (top_open) open = dir;
    else if (!look.open_folders.empty()) open = look.open_folders.front();
    if (!look.finding && (top_loose || !look.open_folders.empty() || look.open_to_others > 0)) {
        if (top_loose && ::fchmod(dir_fd, owner_only(st.st_mode)) != 0) {
            const int err = errno;
            if (top_open) return others_can_change_text(dir);
            return fail(io_error("close", dir, err));
        }
        look = TRY(look_through(dir_fd, dir, true));
        if (!look.finding) {
            if (top_open) claim.made_owner_only.push_back(dir);
            claim.made_owner_only.insert(claim.made_owner_only.end(), look.open_folders.begin(),
                                         look.open_folders.end());
            claim.closed_to_others = look.open_to_others + (top_loose && !top_open ? 1 : 0);
        }
    }
    if (look.finding && look.finding->past_bound) return past_bound_text(dir, look.finding->path);
    if (look.link)
        return link_text(dir, dir_fd, *look.link,
                         look.finding ? std::optional<fs::path>{look.finding->path} : std::nullopt);
    if (!look.finding) return std::string{};
    return open ? others_can_change_text(dir, *open, look.finding->path) : foreign_entry_text(dir, look.finding->path);
}

std::string port_file_text(const fs::path& path, std::string_view what) {
    return path.string() + " " + std::string(what) +
           ". Tapfold writes its port there: move it out of the data folder and start Tapfold again.";
}

// Why the port file won't do, or empty.
std::string port_file_refusal(const fs::path& dir, const fs::path& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return port_file_text(path, "is not a plain file");
    if (st.st_uid != ::geteuid()) return foreign_entry_text(dir, path);
    if (st.st_nlink != 1) return port_file_text(path, "is a hard link to another file");
    return {};
}

// An exclusive flock taken at once: 0, or the errno (EWOULDBLOCK while another holds it).
int lock_now(int fd) {
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return rc == 0 ? 0 : errno;
}

std::optional<std::uint16_t> read_port(const fs::path& path) {
    // Read only, never through a link, and without waiting on a pipe put in its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    char buf[16] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    unsigned port = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, port);
    if (ec != std::errc{} || port == 0 || port > 65535 || (end != buf + n && *end != '\n')) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace

Result<void> create_data_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    const fs::path target = dir.has_filename() ? dir : dir.parent_path();
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(Error::io(ec.message(), ec));
    }
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) return fail(io_error("create", target, errno));
    return {};
}

Result<FolderClaim> claim_data_folder(const fs::path& dir) {
    FolderClaim claim;
    // Close-on-exec: a program this one starts (a browser, an installer) must not keep the
    // folder held after this one has ended.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        const int err = errno;
        // A folder of another user's that this one may not even open (one start as the superuser
        // leaves it theirs, 0700) is named as one it can open, with the same command.
        struct stat seen{};
        if (err == EACCES && ::stat(dir.c_str(), &seen) == 0)
            if (claim.refused = folder_refusal(dir, seen); !claim.refused.empty()) return claim;
        return fail(io_error("open", dir, err));
    }
    struct stat st{};
    if (::fstat(dir_fd, &st) != 0) {
        const int err = errno;
        ::close(dir_fd);
        return fail(io_error("stat", dir, err));
    }
    if (claim.refused = folder_refusal(dir, st); !claim.refused.empty()) {
        ::close(dir_fd);
        return claim;
    }
    // flock, not a POSIX record lock: closing some other descriptor of the folder in this
    // process would silently drop a record lock, never this one.
    const fs::path path = dir / kFolderLockFile;
    if (const int rc = lock_now(dir_fd); rc != 0) {
        ::close(dir_fd);
        if (rc != EWOULDBLOCK) return fail(io_error("lock", dir, rc));
        claim.other_port = read_port(path);
        return claim;
    }
    // Looked at, and tightened, only by the program that holds the folder's lock, never by a
    // second start.
    auto contents = contents_refusal(dir, dir_fd, st, claim);
    if (!contents || !contents->empty()) {
        ::close(dir_fd);
        if (!contents) return fail(contents.error());
        claim.refused = std::move(*contents);
        return claim;
    }
    // O_NOFOLLOW: a link in its place is refused, never written through.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        ::close(dir_fd);
        if (err == ELOOP) claim.refused = port_file_text(path, "is a symbolic link");
        else if (err == EISDIR) claim.refused = port_file_text(path, "is not a plain file");
        else return fail(io_error("open", path, err));
        return claim;
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::close(dir_fd);
        return fail(io_error("stat", path, err));
    }
    if (claim.refused = port_file_refusal(dir, path, st); !claim.refused.empty()) {
        ::close(fd);
        ::close(dir_fd);
        return claim;
    }
    // The releases before the lock on the folder held this file's flock instead: held too, so
    // either one started beside the other is turned away, whichever came first.
    if (const int rc = lock_now(fd); rc != 0) {
        if (rc == EWOULDBLOCK) claim.other_port = read_port(path);
        ::close(fd);
        ::close(dir_fd);
        if (rc != EWOULDBLOCK) return fail(io_error("lock", path, rc));
        return claim;
    }
    claim.lock = FolderLock(dir_fd, fd);
    return claim;
}

std::string already_running_text(std::optional<std::uint16_t> port) {
    std::string text = "Tapfold is already running with this data folder";
    if (port) text += " (port " + std::to_string(*port) + ")";
    return text;
}

}  // namespace tapfold
