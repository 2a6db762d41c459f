// The update check: reads the published version file now and then, and keeps the newest release
// that is newer than this program for the settings page. Nothing is ever downloaded here.
#include "server/update.h"

#include <charconv>

#include "server/answers.h"
#include "util/json.h"
#include "util/text.h"

namespace server {

namespace {

constexpr auto kUpdatePeriod = std::chrono::hours(12);
constexpr auto kUpdateTimeout = std::chrono::seconds(20);
constexpr std::string_view kHTTPS = "https://";

// The member `name` of an object, matched without regard to case, the last one winning.
const util::json::Value* member(const util::json::Value& v, std::string_view name) {
  const util::json::Value* found = nullptr;
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it)
      if (util::FoldName(it.key()) == name) found = &it.value();
  return found;
}

}  // namespace

std::optional<std::string> downloadURL(std::string_view versionURL, std::string_view entry) {
  std::string url;
  if (entry.starts_with(kHTTPS)) {
    url = entry;
  } else {
    // Also an entry that names another scheme: it can only ever point into this folder.
    const size_t slash = versionURL.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    url = std::string(versionURL.substr(0, slash + 1)) + std::string(entry);
  }
  // The owner is sent to this address to fetch a program: never over plain http.
  if (!util::ToLowerASCII(url).starts_with(kHTTPS) || url.size() == kHTTPS.size())
    return std::nullopt;
  return url;
}

util::Result<Release> fetchUpdate(sys::StopContext* stop, const sys::HttpClient& client,
                                  const std::string& url, std::string_view platform) {
  sys::HttpRequest req;
  req.url = url;
  req.maxBody = kMaxVersionFile;
  // The version file only names a download the owner is asked about, so it may have moved.
  req.followRedirects = true;
  auto res = client.Do(req, stop);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200)
    return std::unexpected(badRequest("version file: answered " + std::to_string(res->status)));
  auto doc = util::json::ParseFirst(res->body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object() && !doc->is_null())
    return std::unexpected(util::json::TypeError(*doc, "version file", "object"));
  std::string version, entry;
  if (const auto* v = member(*doc, "version"))
    if (auto r = util::json::Decode(*v, version, "version"); !r) return std::unexpected(r.error());
  if (const auto* files = member(*doc, "files")) {
    if (!files->is_object() && !files->is_null())
      return std::unexpected(util::json::TypeError(*files, "files", "object"));
    // The platform's key as written, the way a map of the file is read.
    if (files->is_object())
      if (auto it = files->find(std::string(platform)); it != files->end())
        if (auto r = util::json::Decode(*it, entry, "files"); !r) return std::unexpected(r.error());
  }
  if (version.empty() || entry.empty())
    return std::unexpected(badRequest("version file: no version or no download for this system"));
  auto download = downloadURL(url, entry);
  if (!download)
    return std::unexpected(badRequest("version file: the download is not an https address"));
  return Release{std::move(version), std::move(*download)};
}

std::optional<std::array<std::int64_t, 3>> versionParts(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::array<std::int64_t, 3> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t dot = v.find('.');
    if ((dot == std::string_view::npos) != (i == parts.size() - 1)) return std::nullopt;
    std::string_view part = v.substr(0, dot);
    v = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
    // A decimal integer as the usual parsers take it: leading zeros and one "+" allowed.
    if (part.starts_with('+')) part.remove_prefix(1);
    const char* end = part.data() + part.size();
    auto [ptr, ec] = std::from_chars(part.data(), end, parts[i]);
    if (part.empty() || ec != std::errc() || ptr != end || parts[i] < 0) return std::nullopt;
  }
  return parts;
}

bool newerVersion(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  return pa && pb && *pa > *pb;
}

void Service::checkUpdate(sys::StopContext* stop, const sys::HttpClient& client,
                          const std::string& versionURL, const std::string& platform) {
  auto release = fetchUpdate(stop, client, versionURL, platform);
  // A failed reading says nothing about what is published: the last answer stands.
  if (!release) return;
  // A published version that is not newer, or not a version at all, withdraws the last answer.
  SetUpdate(newerVersion(release->version, version_) ? std::optional(std::move(*release))
                                                     : std::nullopt);
}

void Service::CheckUpdates(sys::StopContext& stop, const std::string& versionURL,
                           const std::string& platform) {
  const sys::HttpClient client(kUpdateTimeout);
  do {
    checkUpdate(&stop, client, versionURL, platform);
  } while (!stop.WaitFor(kUpdatePeriod));
}

}  // namespace server
