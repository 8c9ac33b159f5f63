#pragma once
// libmdnsd's C interface, for the few files that talk to it. Its headers use `class` as a
// member and parameter name, so C++ reads them with that word renamed to `dns_class`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdbool.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>

extern "C" {
#define class dns_class
#include <mdnsd.h>
#undef class
}

// Its logging macros would shadow ordinary names.
#undef DBG
#undef INFO
#undef NOTE
#undef WARN
#undef ERR
