/*
 * Binds the backup handlers to string names in the registry the caller passes; the compiler checks
 * the functions but not the strings, so a misspelt name still builds.
 */
#include "backups/backups.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_backups(HandlerRegistry& r) {
    r.add("get_backups", api::get_backups);
    r.add("post_backups", api::post_backups);
    r.add("get_backups_by_name_download", api::get_backups_by_name_download);
    r.add("get_backups_cloud", api::get_backups_cloud);
    r.add("put_backups_cloud", api::put_backups_cloud);
    r.add("post_backups_cloud_copy", api::post_backups_cloud_copy);
    r.add("get_backups_restore_files", api::get_backups_restore_files);
    r.add("post_backups_restore", api::post_backups_restore);
}

}  // namespace tapfold::server
