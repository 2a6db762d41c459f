/*
 * Reports that nothing is installed: the queries answer false or empty by default, while Install,
 * Uninstall and removalCommand ignore their arguments and fail with one shared error.
 */
#include "desktop/install.h"

namespace desktop {
namespace {

util::Error nothingHere() {
  return util::Error("there is no installation on this system");
}

}  // namespace

bool InstallSupported() {
  return false;
}

InstallPlaces DefaultInstallPlaces() {
  return {};
}

std::string InstallDir() {
  return {};
}

// An empty dir gives an empty path; joining it anyway would name a file in the root folder.
std::string InstalledExe(const InstallPlaces& places) {
  return places.dir.empty() ? "" : places.dir + "/" + kExeName;
}

bool IsInstalledCopy(const std::string&, const InstallPlaces&) {
  return false;
}

std::string InstalledVersion(const InstallPlaces&) {
  return {};
}

InstallProcesses DefaultInstallProcesses() {
  return {};
}

util::Result<> Install(const std::string&, const std::string&, const InstallProcesses&,
                       const InstallPlaces&) {
  // An empty result would mean success, so the error has to be returned explicitly.
  return std::unexpected(nothingHere());
}

util::Result<Removal> Uninstall(const InstallProcesses&, const InstallPlaces&) {
  return std::unexpected(nothingHere());
}

util::Result<std::string> removalCommand(const std::string&, long) {
  return std::unexpected(nothingHere());
}

}  // namespace desktop
