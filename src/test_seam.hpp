#pragma once
// A function that tests may put in place of the real one (a clock, a hook). While none is
// set, calling costs one atomic load and no lock; while one is set, callers take the mutex,
// which keeps the test's function alive while it runs.
#include <atomic>
#include <functional>
#include <mutex>

namespace tapfold {

template <class R>
struct TestSeam {
    std::atomic<bool> replaced = false;
    std::mutex mutex;
    std::function<R()> fn;

    // The test's function when one is set, else real().
    template <class Real>
    R call_or(Real real) {
        if (!replaced.load(std::memory_order_acquire)) return real();
        std::lock_guard lock(mutex);
        return fn ? fn() : real();
    }

    // An empty function puts the real one back.
    void set(std::function<R()> f) {
        std::lock_guard lock(mutex);
        replaced.store(static_cast<bool>(f), std::memory_order_release);
        fn = std::move(f);
    }
};

}  // namespace tapfold
