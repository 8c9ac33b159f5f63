// The web client's files as the real server serves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "server/embedded_files.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using tapfold::server::EmbeddedFile;
using tapfold::server::embedded_files;
using tapfold::test::http_get;
using tapfold::test::TestServer;

// 31536000 seconds are 365 days. Such a long life suits only files whose name carries a hash,
// since changed content then arrives under a new name.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// Searches from front to back, so it finds a file even if the table were out of order. A missing
// name is recorded as a failure with ADD_FAILURE, because ASSERT can't be used in a function that
// returns a value.
std::string bytes_of(std::string_view name) {
    for (const auto& f : embedded_files())
        if (f.path == name) return std::string(f.data);
    ADD_FAILURE() << name << " is not embedded";
    return {};
}

// The first embedded build file of that extension under assets/ (its name carries a hash).
std::string asset_with(std::string_view ext) {
    // Returns the whole path including "assets/", or an empty string if there is none. Unlike
    // bytes_of it reports no failure; the caller decides whether the file is required.
    for (const auto& f : embedded_files())
        if (f.path.starts_with("assets/") && f.path.ends_with(ext)) return std::string(f.path);
    return {};
}

TEST(EmbeddedFiles, TableIsSortedForTheBinarySearch) {
    const auto files = embedded_files();
    // An empty table would pass the order check below without proving anything.
    ASSERT_FALSE(files.empty());
    // Looks for the first neighbours that are not strictly ascending. Equal paths count as a fault
    // too, so the check also rules out duplicates.
    EXPECT_TRUE(std::ranges::adjacent_find(files, [](const EmbeddedFile& a, const EmbeddedFile& b) {
                    return !(a.path < b.path);
                }) == files.end());
}

class StaticFiles : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<TestServer>(); }
    std::unique_ptr<TestServer> server;
};

// Paths that name no file answer 200 with the index page, so that the web client can do its own
// routing.
TEST_F(StaticFiles, ClientRoutesAndUnknownPathsGetTheIndexPage) {
    const std::string index = bytes_of("index.html");
    // A missing script gets the page too, not a 404. "//api/anything" doesn't count as an API
    // path, and "/App-Icon.png" doesn't match app-icon.png, because names are compared with their
    // case.
    for (const std::string path : {"/", "/kitchen", "/orders?order=5", "/assets/missing.js", "/auth/no-such-route",
                                   "/sharing/nothing-here", "//api/anything", "/App-Icon.png"}) {
        SCOPED_TRACE(path);
        auto r = http_get(server->url(path));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "text/html");
        EXPECT_EQ(r.header("cache-control"), "no-cache");
        EXPECT_EQ(r.header("x-app-version"), TAPFOLD_VERSION);
        EXPECT_EQ(r.body, index);
    }
}

// The prefixes are matched as plain text and not as whole path segments, so "/apiary" and
// "/synced/x" are refused along with "/api" and "/sync".
TEST_F(StaticFiles, ApiSyncAndPairingPrefixesAreRefused) {
    for (const std::string path : {"/api/x", "/apiary", "/api", "/sync", "/synced/x", "/pairing/abc"}) {
        SCOPED_TRACE(path);
        auto r = http_get(server->url(path));
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, "not found");
    }
}

TEST_F(StaticFiles, FilesCarryTheirTypeAndCachePolicy) {
    const std::string style = asset_with(".css");
    // Also protects the substr(7) below, which would throw on an empty string.
    ASSERT_FALSE(style.empty());
    struct Case {
        std::string path;
        std::string file;
        std::string type;
        std::string cache;
    };
    // Extra leading slashes are dropped, and a backslash works as a separator. "assets/" has seven
    // characters, so substr(7) leaves the bare file name to put behind "/assets\". Only files
    // under assets/ get the immutable policy.
    std::vector<Case> cases = {
        {"/app-icon.png", "app-icon.png", "image/png", "no-cache"},
        {"//app-icon.png", "app-icon.png", "image/png", "no-cache"},
        {"/index.html", "index.html", "text/html", "no-cache"},
        {"/" + style, style, "text/css", kImmutable},
        {"/assets\\" + style.substr(7), style, "text/css", kImmutable},
    };
    // Scripts and fonts are tested only if the build has them, whereas a style sheet is required
    // above.
    if (const std::string script = asset_with(".js"); !script.empty())
        cases.push_back({"/" + script, script, "text/javascript", kImmutable});
    if (const std::string font = asset_with(".woff2"); !font.empty())
        cases.push_back({"/" + font, font, "font/woff2", kImmutable});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = http_get(server->url(c.path));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), c.type);
        EXPECT_EQ(r.header("cache-control"), c.cache);
        EXPECT_FALSE(r.has_header("etag"));
        // Compares with the embedded bytes, so a file that was cut short or altered on the way is
        // noticed even when its headers are right.
        EXPECT_EQ(r.body, bytes_of(c.file));
    }
}

}  // namespace
