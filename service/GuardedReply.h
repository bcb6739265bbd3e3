#pragma once
#include <cstdio>
#include <exception>
#include <string>

#include "service/ErrorText.h"
#include "service/TaggedReply.h"

namespace service {

// Runs a server's handler; a failure inside (a database error) answers
// NG 501 and is logged, never leaves the server.
template <typename Fn>
std::string GuardedReply(const char* what, Fn fn) {
    try {
        return fn().Text();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovira-service: %s failed: %s\n", what, e.what());
        return TaggedReply::Ng(lobby_error::kSystem).Text();
    }
}

}  // namespace service
