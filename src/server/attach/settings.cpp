#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_settings([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_settings, put_settings, get_settings_background, post_settings_background,
    // delete_settings_background, get_settings_crest, post_settings_crest, delete_settings_crest,
    // get_settings_branding.
}

}  // namespace tapfold::server
