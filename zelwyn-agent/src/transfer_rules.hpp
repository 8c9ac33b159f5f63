#pragma once
// The rules every transfer of the agent follows, to the relay and for update files alike.
#include <curl/curl.h>

namespace zelwyn {

// Sets libcurl up once per process; every part of the agent that makes a handle calls it first.
void start_curl();

// Plain http only where the caller's address rule let it through (this PC's own loopback), a
// redirect only to https and at most five of them, TLS always checking the peer and its name,
// loopback never sent through a proxy, and no signals from the resolver.
void follow_agent_transfer_rules(CURL* curl);

}  // namespace zelwyn
