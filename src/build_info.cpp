#include "build_info.hpp"

#ifdef TAPFOLD_TEST_KEYS_BUILD
#include <cstdlib>
#include <thread>

#include "run_threads.hpp"
#endif

namespace tapfold {

// A release build carries no update key and no fix key and isn't the installed program; the
// test build (TAPFOLD_TEST_KEYS) carries the public halves of the keys in tests/keys.
#ifdef TAPFOLD_TEST_KEYS_BUILD

std::string_view built_in_config() {
    return R"({"plugins": {"updater": {"pubkey": ")" TAPFOLD_TEST_UPDATE_KEY R"("}}})";
}
std::optional<std::string> built_in_fix_key() { return TAPFOLD_TEST_FIX_KEY; }
bool installed_on_main_pc() { return true; }

namespace {

// Deep enough to overflow any stack: each frame keeps a buffer and works after its call.
[[gnu::noinline]] int dive(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth < 0) return 0;
    return dive(depth + 1) + pad[0];
}

}  // namespace

void start_fault_drill() {
    const char* drill = std::getenv("TAPFOLD_FAULT_DRILL");
    if (!drill) return;
    const std::string kind = drill;
    if (kind != "segv" && kind != "overflow") return;
    std::thread([kind] {
        zelwyn::prepare_agent_thread("fault-drill");
        if (kind == "overflow") {
            static volatile int start = 0;
            (void)dive(start);
        }
        int* volatile nowhere = nullptr;
        *nowhere = 1;
    }).join();
}

#else

std::string_view built_in_config() { return R"({"plugins": {"updater": {"pubkey": ""}}})"; }
std::optional<std::string> built_in_fix_key() { return std::nullopt; }
bool installed_on_main_pc() { return false; }
void start_fault_drill() {}

#endif

MakerContact built_in_maker() {
    return {TAPFOLD_MAKER_NAME, TAPFOLD_MAKER_PHONE, TAPFOLD_MAKER_EMAIL, TAPFOLD_MAKER_WEB};
}

}  // namespace tapfold
