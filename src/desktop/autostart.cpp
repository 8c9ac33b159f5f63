/*
 * Keeps the start-at-login setting as one desktop entry file: enabling writes it, disabling
 * deletes it, and the query looks only for its presence, never at its text. Each of the three
 * works out the entry's path afresh from the environment, and without a usable variable it fails
 * before touching the disk. The program to start comes from the caller, which can ask
 * own_program_path() for it.
 */
#include "desktop/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tapfold::desktop {
namespace fs = std::filesystem;

namespace {

// The program's path as one argument of the entry's Exec key: quoted when it holds anything
// the key reserves, with the quoting escapes, then the string escapes of the file format.
std::string exec_argument(const std::string& path) {
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    std::string arg;
    // Two layers of escaping, the argument's first: /opt/a $b/50% holds a space and a dollar sign,
    // so it becomes "/opt/a \$b/50%%" here, and the last loop doubles the backslash: "/opt/a
    // \\$b/50%%".
    bool quote = path.find_first_of(reserved) != std::string::npos;
    for (char c : path) {
        // Exec reads a percent sign as the start of a field code, so it is doubled whether or not
        // the argument is quoted.
        if (c == '%') {
            arg += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        arg += c;
    }
    // Added after the loop, which would otherwise escape these outer quotes too.
    if (quote) arg = '"' + arg + '"';
    std::string escaped;
    for (char c : arg) {
        if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    return escaped;
}

Error io_error(const std::string& what, const std::error_code& ec) { return Error::io(what + ": " + ec.message()); }

}  // namespace

Result<fs::path> autostart_entry_path() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) config = fs::path(home) / ".config";
    else return fail(Error::io("neither XDG_CONFIG_HOME nor HOME is set"));
    return config / "autostart" / "tapfold.desktop";
}

std::string autostart_entry_text(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Tapfold\n"
           "Comment=Starts Tapfold when you log in\n"
           "Exec=" + exec_argument(program.string()) + "\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> autostart_is_enabled() {
    auto path = TRY(autostart_entry_path());
    std::error_code ec;
    bool there = fs::is_regular_file(path, ec);
    // A missing entry means false, not a failure.
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error("read the autostart entry", ec));
    return there;
}

Result<void> autostart_enable(const fs::path& program) {
    // exec_argument() passes line breaks through, and one would end the Exec line and turn the
    // rest of the path into another line.
    if (program.string().find_first_of("\n\r") != std::string::npos)
        return fail(Error::io("the program's path can't go into an autostart entry"));
    auto path = TRY(autostart_entry_path());
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(io_error("create the autostart folder", ec));
    // Written beside the entry and moved over it, so a session never reads half an entry.
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(program);
        // Closing flushes the buffer, so a full disk shows in the stream's state before the
        // rename.
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            return fail(Error::io("write the autostart entry " + tmp.string()));
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        // A separate code keeps the rename's error in `ec` for the answer.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(io_error("write the autostart entry", ec));
    }
    return {};
}

Result<void> autostart_disable() {
    auto path = TRY(autostart_entry_path());
    std::error_code ec;
    // Removing a missing file sets no error, so disabling twice succeeds.
    fs::remove(path, ec);
    if (ec) return fail(io_error("remove the autostart entry", ec));
    return {};
}

Result<fs::path> own_program_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(io_error("find the program's own file", ec));
    return path;
}

}  // namespace tapfold::desktop
