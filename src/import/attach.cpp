#include "import/import_run.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_import(HandlerRegistry& r) {
    r.add("post_import_csv", api::post_import_csv);
}

}  // namespace tapfold::server
