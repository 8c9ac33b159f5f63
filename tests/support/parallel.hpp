#pragma once
#include <algorithm>
#include <future>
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

// How many of the results satisfy pred.
template <class T, class P>
long count_if(const std::vector<T>& results, P pred) {
    return std::count_if(results.begin(), results.end(), pred);
}

}  // namespace tapfold::test
