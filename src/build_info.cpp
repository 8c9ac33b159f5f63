#include "build_info.hpp"

namespace tapfold {

// A release build carries no update key and no fix key and isn't the installed program; the
// test build (TAPFOLD_TEST_KEYS) carries the public halves of the keys in tests/keys.
#ifdef TAPFOLD_TEST_KEYS_BUILD

std::string_view built_in_config() {
    return R"({"plugins": {"updater": {"pubkey": ")" TAPFOLD_TEST_UPDATE_KEY R"("}}})";
}
std::optional<std::string> built_in_fix_key() { return TAPFOLD_TEST_FIX_KEY; }
bool installed_on_main_pc() { return true; }

#else

std::string_view built_in_config() { return R"({"plugins": {"updater": {"pubkey": ""}}})"; }
std::optional<std::string> built_in_fix_key() { return std::nullopt; }
bool installed_on_main_pc() { return false; }

#endif

MakerContact built_in_maker() {
    return {TAPFOLD_MAKER_NAME, TAPFOLD_MAKER_PHONE, TAPFOLD_MAKER_EMAIL, TAPFOLD_MAKER_WEB};
}

}  // namespace tapfold
