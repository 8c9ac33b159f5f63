/*
 * Sends timed requests from several threads at once, picks percentiles from the times and reads
 * the process's memory use. Each client thread collects its own times and merges them under a lock
 * once its last request is answered, so waiting for the lock is never timed.
 */
#include "load.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace tapfold::bench {

// Takes the nearest index and needs ms sorted: for 20 times, p50 is 9.5 + 0.5, index 10. An empty
// list gives 0.
double Latencies::percentile(double p) const {
    if (ms.empty()) return 0;
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(ms.size() - 1) + 0.5);
    return ms[std::min(i, ms.size() - 1)];
}

Latencies measure(int clients, int per_client, const std::function<test::ClientResponse()>& request,
                  long expected_status) {
    Latencies out;
    std::mutex mutex;
    {
        std::vector<std::jthread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                std::vector<double> mine;
                int failed = 0;
                for (int i = 0; i < per_client; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    const auto res = request();
                    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    if (res.status != expected_status) ++failed;
                }
                std::lock_guard lock(mutex);
                out.ms.insert(out.ms.end(), mine.begin(), mine.end());
                out.failures += failed;
            });
        }
    }
    // The block above has joined every thread by its end, so the list is complete here.
    std::sort(out.ms.begin(), out.ms.end());
    return out;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    // Both fields count pages; if the read fails, the answer is 0.
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace tapfold::bench
