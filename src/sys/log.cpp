/*
 * Builds each log line in full, time first, and only then takes the one mutex to write it to
 * standard error. Print takes the same mutex for standard output, so writes from several threads
 * go out one at a time.
 */
#include "sys/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "sys/console.h"

namespace sys {
namespace {

std::mutex& outMu() {
  static std::mutex mu;
  return mu;
}

std::string stamp() {
  std::tm local = LocalTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

std::tm LocalTime(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

void Log(std::string_view message) {
  std::string line = stamp();
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(outMu());
  WriteStream(stderr, line);
}

void Fatal(std::string_view message) {
  Log(message);
  // _Exit does not flush the C streams, so text still buffered here would be lost.
  std::fflush(stdout);
  // Background tasks may still run; ending here keeps their teardown from racing the exit.
  std::_Exit(1);
}

void Print(std::string_view text) {
  std::lock_guard lock(outMu());
  WriteStream(stdout, text);
}

}  // namespace sys
