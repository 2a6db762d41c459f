#include "desktop/install.h"

namespace install {
namespace {

util::Error nothingHere() {
  return util::Error("there is no installation on this system");
}

}  // namespace

bool Supported() {
  return false;
}

Places DefaultPlaces() {
  return {};
}

std::string Dir() {
  return {};
}

std::string Exe(const Places& places) {
  return places.dir.empty() ? "" : places.dir + "/" + kExeName;
}

bool IsInstalledCopy(const std::string&, const Places&) {
  return false;
}

std::string InstalledVersion(const Places&) {
  return {};
}

Processes DefaultProcesses() {
  return {};
}

util::Result<> Install(const std::string&, const std::string&, const Processes&, const Places&) {
  return std::unexpected(nothingHere());
}

util::Result<Removal> Uninstall(const Processes&, const Places&) {
  return std::unexpected(nothingHere());
}

util::Result<std::string> removalCommand(const std::string&, long) {
  return std::unexpected(nothingHere());
}

}  // namespace install
