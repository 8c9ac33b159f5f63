/*
 * Puts the settings and branding handlers in the registry by name.
 */
#include "server/attach.hpp"
#include "settings/branding.hpp"
#include "settings/settings.hpp"

namespace tapfold::server {

void attach_settings(HandlerRegistry& r) {
    using api::Picture;
    r.add("get_settings", api::get_settings);
    r.add("put_settings", api::put_settings);
    r.add("get_settings_branding", api::get_settings_branding);
    // The logo goes by "crest" in handler names, so its reader is get_settings_crest.
    for (auto [p, name] : {std::pair{Picture::Logo, std::string("crest")}, std::pair{Picture::Background, std::string("background")}}) {
        // Each lambda copies p, since the loop's variable ends with its turn while the registry
        // keeps the handler.
        r.add("get_settings_" + name, [p](ServerState& s) { return api::get_picture(s, p); });
        r.add("post_settings_" + name,
              [p](ServerState& s, const Actor& a, const api::SetImageInput& in) { return api::post_picture(s, a, p, in); });
        r.add("delete_settings_" + name, [p](ServerState& s, const Actor& a) { return api::delete_picture(s, a, p); });
    }
}

}  // namespace tapfold::server
