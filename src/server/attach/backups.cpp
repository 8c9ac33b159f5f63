#include "server/api/import_run.hpp"
#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_backups(HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_backups, post_backups, get_backups_by_name_download, get_backups_cloud, put_backups_cloud,
    // post_backups_cloud_copy, get_backups_restore_files, post_backups_restore, post_import_csv.
    r.add("post_import_csv", api::post_import_csv);
}

}  // namespace tapfold::server
