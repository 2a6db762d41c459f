// The system's failures as errors: the system's own words, and the portable questions about them
// that each platform answers for its own codes.
#pragma once

#include <string>
#include <system_error>

#include "util/error.h"

namespace sys {

// The calling thread's last system error code: errno, or GetLastError() on Windows.
std::error_code LastError();

// The message of a system error: context, a colon, and the system's own words.
util::Error SystemError(std::string context, std::error_code code);

// Portable questions about file-system failures; each platform answers for its own codes.
bool IsNotExist(const util::Error& e);
bool IsExist(const util::Error& e);
bool IsPermission(const util::Error& e);
// A rename refused only because the two places lie on different volumes: the one failure that a
// copy and a removal may stand in for.
bool IsCrossDevice(const util::Error& e);
// A name or path longer than the system allows.
bool IsNameTooLong(const util::Error& e);

}  // namespace sys
