/*
 * Wraps errno values as errors and answers the portable questions by reducing an error's code to
 * an errno value first.
 */
#include <cerrno>

#include "sys/error.h"

namespace sys {
namespace {

int errnoOf(const util::Error& e) {
  std::error_code c = e.code();
  if (!c) return 0;
  // A system-category ENOENT maps to the generic one here; a code without an errno counterpart
  // gives 0, matching no question below.
  return c.default_error_condition().category() == std::generic_category()
             ? c.default_error_condition().value()
             : 0;
}

}  // namespace

std::error_code LastError() {
  return {errno, std::generic_category()};
}

util::Error SystemError(std::string context, std::error_code code) {
  return util::Error(std::move(context) + ": " + code.message(), code);
}

bool IsNotExist(const util::Error& e) {
  return errnoOf(e) == ENOENT;
}

// POSIX lets rmdir and rename report a non-empty folder as either code.
bool IsExist(const util::Error& e) {
  int n = errnoOf(e);
  return n == EEXIST || n == ENOTEMPTY;
}

bool IsPermission(const util::Error& e) {
  int n = errnoOf(e);
  return n == EACCES || n == EPERM;
}

bool IsCrossDevice(const util::Error& e) {
  return errnoOf(e) == EXDEV;
}

bool IsNameTooLong(const util::Error& e) {
  return errnoOf(e) == ENAMETOOLONG;
}

}  // namespace sys
