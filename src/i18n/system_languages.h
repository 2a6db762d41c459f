#pragma once

#include <string>
#include <vector>

namespace i18n {

// The user's preferred display languages, most preferred first, as the system writes them
// ("de-DE" on Windows, "de_DE" from the POSIX locale variables). Empty when the system says
// nothing usable.
std::vector<std::string> systemLanguages();

}  // namespace i18n
