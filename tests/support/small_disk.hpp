#pragma once
// A small disk of a test's own: a tmpfs in a mount namespace, gone with the test.
#include <filesystem>
#include <functional>
#include <string>

namespace tapfold::test {

// Runs `fn` on a thread of its own mount namespace, where a tmpfs of `size` sits on `at`; the
// programs and threads it starts see that disk too. The mount goes when the namespace does,
// with the thread and its programs. False when this machine doesn't let the test make one
// (fn doesn't run).
bool run_on_small_disk(const std::filesystem::path& at, const std::string& size, const std::function<void()>& fn);

// Writes a file until the disk takes not one byte more.
void fill_to_the_brim(const std::filesystem::path& file);

}  // namespace tapfold::test
