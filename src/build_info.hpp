#pragma once
// What a release build and a test build of the same code differ in. Only build_info.cpp knows,
// and it is compiled apart from the library: the program links the release form, and the test
// tree also links a form with the test-only keys of tests/keys into a program of its own.
#include <optional>
#include <string>
#include <string_view>

namespace tapfold {

// The application's built-in configuration document (JSON): the update key lives at
// /plugins/updater/pubkey, empty when the build takes no updates.
std::string_view built_in_config();
// The key that signed fixes must verify against (hex); none in a release build.
std::optional<std::string> built_in_fix_key();
// Whether this build counts as the installed program on the main PC, which alone installs
// updates; nothing changes it at run time.
bool installed_on_main_pc();
// The test build's fault drill for the crash-report tests: with TAPFOLD_FAULT_DRILL set to
// "segv" or "overflow", a thread named "fault-drill" dies of a bad memory access or of a stack
// overflow. A release build has no drill: this does nothing.
void start_fault_drill();

// The maker's name and ways to reach it, settings of the build; an unset one is empty.
struct MakerContact {
    std::string_view name;
    std::string_view phone;
    std::string_view email;
    std::string_view web;
};
MakerContact built_in_maker();

}  // namespace tapfold
