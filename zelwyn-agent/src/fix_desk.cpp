/*
 * Gives desks a default update status, an empty value for those that don't override it, and maps
 * each fix kind to the title people read in views and the help log.
 */
#include "fix_desk.hpp"

#include "core.hpp"

namespace zelwyn {

UpdateStatus FixDesk::update_status() { return {}; }

std::string_view fix_title(FixKind kind) {
    switch (kind) {
        case FixKind::backup_now: return "Back up now";
        case FixKind::prune_backups: return "Delete old backups";
        case FixKind::tidy_db: return "Tidy the database";
        case FixKind::restart_server: return "Restart the app's server";
        case FixKind::admin_recovery: return "One-time reset code for a staff login";
        case FixKind::update_rollback: return "Roll back";
    }
    return "";
}

}  // namespace zelwyn
