#include <cerrno>

#include "sys/error.h"

namespace sys {
namespace {

int errnoOf(const Error& e) {
  std::error_code c = e.code();
  if (!c) return 0;
  return c.default_error_condition().category() == std::generic_category()
             ? c.default_error_condition().value()
             : 0;
}

}  // namespace

Error SystemError(std::string context, std::error_code code) {
  return Error(std::move(context) + ": " + code.message(), code);
}

bool IsNotExist(const Error& e) {
  return errnoOf(e) == ENOENT;
}

bool IsExist(const Error& e) {
  int n = errnoOf(e);
  return n == EEXIST || n == ENOTEMPTY;
}

bool IsPermission(const Error& e) {
  int n = errnoOf(e);
  return n == EACCES || n == EPERM;
}

bool IsCrossDevice(const Error& e) {
  return errnoOf(e) == EXDEV;
}

bool IsNameTooLong(const Error& e) {
  return errnoOf(e) == ENAMETOOLONG;
}

}  // namespace sys
