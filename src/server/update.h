// The published version file: what it offers for this platform, and how versions compare.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/service.h"
#include "sys/http_client.h"
#include "sys/stop.h"

namespace server {

// The version file holds at most this much.
inline constexpr size_t kMaxVersionFile = 64 << 10;

// One reading of the version file at `url`: its version and the download for `platform`.
util::Result<Release> fetchUpdate(sys::StopContext* stop, const sys::HttpClient& client,
                                  const std::string& url, std::string_view platform);

// Where the download of a version file entry lies: an https address stands as it is, anything
// else is a name in the version file's folder. Nothing when that would not be an https address.
std::optional<std::string> downloadURL(std::string_view versionURL, std::string_view entry);

// Major, minor and patch of "1.2.3" or "v1.2.3"; nothing for any other form.
std::optional<std::array<std::int64_t, 3>> versionParts(std::string_view v);

// Whether `a` is a newer version than `b`; never when either is not of the three-number form.
bool newerVersion(std::string_view a, std::string_view b);

}  // namespace server
