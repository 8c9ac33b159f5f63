#pragma once
// The venue's branding: its name and tagline for the sign-in screen, and the two pictures
// (the logo and the background photo), each a data: URL in a one-row table of its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

enum class Picture { Logo, Background };

// What tells the two pictures apart.
struct PictureFacts {
    std::string_view label;  // in messages, and the audit action
    std::size_t longest;     // the longest data URL accepted, in bytes
    std::string_view set_summary;
    std::string_view removed_summary;
};
const PictureFacts& facts(Picture p);

// The answer of GET /api/settings/branding.
struct BrandingReply {
    std::string venue_name;
    std::string tagline;
};
Json to_json(const BrandingReply& b);
Result<BrandingReply> read_branding(db::Connection& conn);

// The body of POST on a picture's path.
struct SetImageInput {
    std::string data_url;
    static constexpr std::string_view record_name = "SetImageInput";
    static constexpr auto fields = std::tuple{field("dataUrl", &SetImageInput::data_url)};
};

// {"dataUrl": text or null}.
Json image_reply(const std::optional<std::string>& data_url);

// Passes a PNG, JPEG, WebP or GIF data URL of at most `limit` bytes; the picture itself is
// never decoded.
Result<void> check_image_data_url(std::string_view text, std::size_t limit, std::string_view label);

// The stored picture, or none when no row is stored. A database fault is an error, never
// "no picture".
Result<std::optional<std::string>> read_picture(db::Connection& conn, Picture p);
// Stores the text as it came, replacing any picture before it.
Result<void> store_picture(db::Connection& conn, Picture p, std::string_view data_url);
Result<void> remove_picture(db::Connection& conn, Picture p);

// GET /api/settings/branding (no session needed).
Result<Json> get_settings_branding(ServerState& state);

// A picture's GET (no session needed), POST and DELETE. POST and DELETE write their audit row
// in the same transaction as the change.
Result<Json> get_picture(ServerState& state, Picture p);
Result<Json> post_picture(ServerState& state, const Actor& actor, Picture p, const SetImageInput& in);
// 204 with no body, also when there was no picture to remove.
Result<HttpResponse> delete_picture(ServerState& state, const Actor& actor, Picture p);

}  // namespace tapfold::server::api
