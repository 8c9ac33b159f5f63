// The install script's reading of the machine's apt sources: which Debian mirror it takes
// bookworm-backports from, and whether apt already takes bookworm-backports. Each case runs the
// script's own functions, with apt pointed at a folder of sources made for it; the hosts are
// made-up names, as apt only reads them here.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/spawn.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {

namespace fs = std::filesystem;

// A case that leaves `backports` out expects "no", and an empty `mirror` means debian_mirror is to
// print nothing.
struct AptSourcesCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // under sources.list.d/
    std::string mirror;                                       // what debian_mirror prints
    bool backports = false;
};

// The mirror and whether backports were found, as "MIRROR|yes" or "MIRROR|no".
std::string read_sources(const TempDir& dir, const AptSourcesCase& c) {
    // An ofstream makes no folders and fails without a word, so this folder has to be there before
    // the case's files are written into it.
    fs::create_directories(dir / "sources.list.d");
    fs::create_directories(dir / "lists/partial");
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before bash starts.
    for (const auto& [name, text] : c.files) std::ofstream(dir / "sources.list.d" / name) << text;
    // Nothing here creates none.list, so the entries come from the case's files in sources.list.d
    // and not from the machine's own list.
    std::ofstream(dir / "apt.conf") << "Dir::Etc::SourceList \"" << (dir / "none.list").string() << "\";\n"
                                    << "Dir::Etc::SourceParts \"" << (dir / "sources.list.d").string() << "\";\n"
                                    << "Dir::State::Lists \"" << (dir / "lists").string() << "\";\n";
    const std::string script = std::string(TAPFOLD_SOURCE_DIR) + "/scripts/apt-sources.sh";
    const pid_t pid = spawn({"bash", "-c",
                             R"sh(source "$1"; { printf '%s|' "$(debian_mirror)";
                                  if backports_present; then echo yes; else echo no; fi; } > "$2")sh",
                             "bash", script, (dir / "out").string()},
                            {.set_env = {{"APT_CONFIG", (dir / "apt.conf").string()}}});
    // backports_present answering no only picks the else branch, so its non-zero status is not
    // what bash exits with.
    EXPECT_EQ(wait_for_child(pid), 0);
    std::string out = read_file(dir / "out");
    // The newline is echo's. The empty check comes first because back() on an empty string is
    // undefined.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(AptSources, FindsTheMirrorAndBackportsAsAptReadsItsSources) {
    // The mirror has to come from an enabled binary entry for plain bookworm. In the second case
    // a.list offers only bookworm-security, so b.list's address is expected, without its trailing
    // slash: ".../debian/" becomes ".../debian".
    const std::vector<AptSourcesCase> cases = {
        {"deb822 stanzas with comment lines inside them",
         {{"debian.sources",
           "Types: deb\n"
           "# http://snapshot.example/archive/debian/20250520T000000Z\n"
           "URIs: http://deb.example/debian\n"
           "Suites: bookworm bookworm-updates\n"
           "Components: main\n"
           "\n"
           "Types: deb\n"
           "# http://snapshot.example/archive/debian-security/20250520T000000Z\n"
           "URIs: http://deb.example/debian-security\n"
           "Suites: bookworm-security\n"
           "Components: main\n"}},
         "http://deb.example/debian"},
        {"one-line entry with options, after a security-only one",
         {{"a.list", "deb http://security.example/debian-security bookworm-security main\n"},
          {"b.list", "# a local mirror\ndeb [arch=amd64] http://mirror.example:3142/debian/ bookworm main\n"}},
         "http://mirror.example:3142/debian"},
        {"a disabled stanza is passed over",
         {{"debian.sources",
           "Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n\n"
           "Types: deb-src deb\nURIs: http://on.example/debian\nSuites: bookworm\nComponents: main\n"}},
         "http://on.example/debian"},
        {"backports already taken",
         {{"debian.list", "deb http://deb.example/debian bookworm main\n"},
          {"backports.list", "deb http://deb.example/debian bookworm-backports main\n"}},
         "http://deb.example/debian", true},
        {"backports written but commented out",
         {{"debian.list", "deb http://deb.example/debian bookworm main\n# deb http://deb.example/debian bookworm-backports main\n"}},
         "http://deb.example/debian"},
        {"no bookworm suite at all",
         {{"security.list", "deb http://security.example/debian-security bookworm-security main\n"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's source files from being read in the next.
        TempDir dir;
        EXPECT_EQ(read_sources(dir, c), c.mirror + "|" + (c.backports ? "yes" : "no"));
    }
}

}  // namespace
}  // namespace tapfold::test
