#pragma once

#include <chrono>
#include <string>

namespace http {

// Whether a TCP connection to "host:port" opens within the time; it is closed at once and
// nothing is sent.
bool Dial(const std::string& hostPort, std::chrono::milliseconds timeout);

}  // namespace http
