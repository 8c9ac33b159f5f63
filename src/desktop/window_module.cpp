// Loads the window shell's module from the program's own folder.
#include "desktop/window_module.hpp"

#include <dlfcn.h>

#include <string>

#include "desktop/autostart.hpp"
#include "log.hpp"

namespace tapfold::desktop {

Result<std::shared_ptr<Shell>> make_window_shell() {
    // The program's own file, links resolved: never a folder found on a search path.
    const auto file = TRY(own_program_path()).parent_path() / kWindowModuleFile;
    // Never unloaded: the shell's code runs until the program ends.
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(Error::io("the desktop window can't be loaded: " + std::string(::dlerror())));
    auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(module, kWindowModuleEntry));
    if (!entry) return fail(Error::io("the desktop window's module has no entry: " + file.string()));
    return entry(log::get("tapfold_lib::desktop"));
}

}  // namespace tapfold::desktop
