#pragma once
#include <algorithm>
#include <future>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tapfold::test {

// Runs fn n times at once, each on a thread of its own, and answers the results.
template <class F>
auto run_in_parallel(int n, F fn) -> std::vector<std::invoke_result_t<F&>> {
    std::vector<std::future<std::invoke_result_t<F&>>> runs;
    for (int i = 0; i < n; ++i) runs.push_back(std::async(std::launch::async, fn));
    std::vector<std::invoke_result_t<F&>> results;
    for (auto& r : runs) results.push_back(r.get());
    return results;
}

// How many of the results equal value.
template <class T>
long count_of(const std::vector<T>& results, const std::type_identity_t<T>& value) {
    return std::count(results.begin(), results.end(), value);
}

// How many of the results begin with the text.
inline long count_starting(const std::vector<std::string>& results, std::string_view text) {
    return std::count_if(results.begin(), results.end(), [&](const std::string& r) { return r.starts_with(text); });
}

}  // namespace tapfold::test
