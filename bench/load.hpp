#pragma once
// A small load driver: clients on threads of their own send requests to the server and the
// time of each answer is kept.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace tapfold::bench {

struct Latencies {
    std::vector<double> ms;  // sorted
    int failures = 0;        // answers other than the expected status
    double percentile(double p) const;
};

// `clients` threads each send `per_client` requests made by `request`; an answer whose status
// is not `expected_status` counts as a failure.
Latencies measure(int clients, int per_client, const std::function<test::ClientResponse()>& request,
                  long expected_status = 200);

// The resident memory of this process in MiB.
double resident_mib();

}  // namespace tapfold::bench
