/*
 * Reads and writes the venue's name, tagline and two pictures. A Picture value picks both a
 * PictureFacts and a PictureSql, so one set of functions serves both pictures. An upload is
 * checked before a transaction opens; the change and its audit row then share one write_tx, where
 * the first failing TRY ends the work with its error.
 */
#include "settings/branding.hpp"

#include <array>

#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

// One picture's statements, written out whole because SQL can't take a table name as a bound
// parameter.
struct PictureSql {
    std::string_view select;
    std::string_view upsert;
    std::string_view remove;
};

// The limit counts the whole data URL, not the image: base64 turns 3 bytes into 4 characters, so
// 1,500,000 characters hold a little under 1,125,000 image bytes.
constexpr PictureFacts kLogo{"logo", 1'500'000, "Set the venue logo", "Removed the venue logo"};
constexpr PictureFacts kBackground{"background", 6'000'000, "Set the background photo",
                                   "Removed the background photo"};

// The fixed id makes a second upload conflict with the first row, so it updates that row instead
// of adding another.
constexpr PictureSql kLogoSql{
    "SELECT data FROM app_crest WHERE id = 'singleton'",
    "INSERT INTO app_crest (id, data) VALUES ('singleton', ?1) "
    "ON CONFLICT(id) DO UPDATE SET data = excluded.data, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
    "DELETE FROM app_crest WHERE id = 'singleton'",
};
constexpr PictureSql kBackgroundSql{
    "SELECT data FROM app_background WHERE id = 'singleton'",
    "INSERT INTO app_background (id, data) VALUES ('singleton', ?1) "
    "ON CONFLICT(id) DO UPDATE SET data = excluded.data, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
    "DELETE FROM app_background WHERE id = 'singleton'",
};

// Everything but Logo falls to the background, so a new Picture needs its own branch here and in
// facts().
const PictureSql& sql(Picture p) { return p == Picture::Logo ? kLogoSql : kBackgroundSql; }

// Matched exactly, case included: "data:image/jpg;base64," is refused, as only the "jpeg" spelling
// is listed.
constexpr std::array<std::string_view, 4> kImagePrefixes = {
    "data:image/png;base64,",
    "data:image/jpeg;base64,",
    "data:image/webp;base64,",
    "data:image/gif;base64,",
};

}  // namespace

const PictureFacts& facts(Picture p) { return p == Picture::Logo ? kLogo : kBackground; }

Json to_json(const BrandingReply& b) {
    Json j;
    j["venueName"] = b.venue_name;
    j["tagline"] = b.tagline;
    return j;
}

Result<BrandingReply> read_branding(db::Connection& conn) {
    auto st = db::first_row(conn, "SELECT venue_name, tagline FROM app_settings WHERE id = 'singleton'");
    if (!st) return fail(st.error());
    BrandingReply b;
    return db::RowReader(*st).read(b.venue_name).read(b.tagline).finish(b);
}

Json image_reply(const std::optional<std::string>& data_url) {
    Json j;
    j["dataUrl"] = or_null(data_url);
    return j;
}

Result<void> check_image_data_url(std::string_view text, std::size_t limit, std::string_view label) {
    const auto not_an_image = [&] {
        return fail(Error::bad_request("the " + std::string(label) + " must be a PNG, JPEG, WebP or GIF image"));
    };
    std::string_view payload;
    bool known = false;
    for (auto prefix : kImagePrefixes)
        if (!known && text.starts_with(prefix)) {
            known = true;
            payload = text.substr(prefix.size());
        }
    if (!known) return not_an_image();
    // Comes before decoding, so an oversized text is never decoded; a text of exactly `limit`
    // bytes passes.
    if (text.size() > limit) return fail(Error::bad_request("that " + std::string(label) + " image is too large"));
    // Every screen shows these pictures, the sign-in screen before anyone signs in: only an
    // image's bytes go in, whatever the text around them claims.
    const auto bytes = decode_strict_base64(payload);
    // Malformed base64 gets the same answer as an unknown prefix.
    if (!bytes || !has_image_signature(*bytes)) return not_an_image();
    return {};
}

Result<std::optional<std::string>> read_picture(db::Connection& conn, Picture p) {
    return db::read_first_text(conn, sql(p).select);
}

Result<void> store_picture(db::Connection& conn, Picture p, std::string_view data_url) {
    auto r = conn.execute(sql(p).upsert, data_url);
    if (!r) return fail(r.error());
    return {};
}

// A DELETE that matches no row still succeeds in SQL, which is why removing an absent picture
// isn't an error.
Result<void> remove_picture(db::Connection& conn, Picture p) {
    auto r = conn.execute(sql(p).remove);
    if (!r) return fail(r.error());
    return {};
}

Result<Json> get_settings_branding(ServerState& state) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    auto b = read_branding(**conn);
    if (!b) return fail(b.error());
    return to_json(*b);
}

Result<Json> get_picture(ServerState& state, Picture p) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> { return image_reply(TRY(read_picture(c, p))); });
}

Result<Json> post_picture(ServerState& state, const Actor& actor, Picture p, const SetImageInput& in) {
    const auto& f = facts(p);
    TRY(check_image_data_url(in.data_url, f.longest, f.label));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        TRY(store_picture(c, p, in.data_url));
        TRY(write_audit(c, actor, "settings", f.label, f.set_summary));
        // The input can be echoed without reading it back because store_picture binds it
        // unchanged.
        return image_reply(in.data_url);
    });
}

Result<HttpResponse> delete_picture(ServerState& state, const Actor& actor, Picture p) {
    const auto& f = facts(p);
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        TRY(remove_picture(c, p));
        // Written even when there was no row to remove, as the number of deleted rows isn't looked
        // at.
        TRY(write_audit(c, actor, "settings", f.label, f.removed_summary));
        return empty_response(204);
    });
}

}  // namespace tapfold::server::api
