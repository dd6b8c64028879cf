#include "platform/dpkg/dpkg_status.h"

#include <fstream>

namespace quendle::dpkg {
namespace {

// The states dpkg leaves a package in when an installation stops midway.
bool IsInterrupted(std::string_view status) {
  const std::size_t space = status.rfind(' ');
  const std::string_view state =
      space == std::string_view::npos ? status : status.substr(space + 1);
  return state == "unpacked" || state == "half-configured" ||
         state == "half-installed" || state == "triggers-awaiting";
}

}  // namespace

std::optional<std::string> InterruptedVersion(std::string_view package,
                                              const std::string& statusFile) {
  std::ifstream file(statusFile);
  std::string name, status, version;
  auto finished = [&]() -> std::optional<std::string> {
    if (name == package && IsInterrupted(status) && !version.empty()) {
      return version;
    }
    return std::nullopt;
  };
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) {
      if (auto found = finished()) return found;
      name.clear();
      status.clear();
      version.clear();
    } else if (line.starts_with("Package: ")) {
      name = line.substr(9);
    } else if (line.starts_with("Status: ")) {
      status = line.substr(8);
    } else if (line.starts_with("Version: ")) {
      version = line.substr(9);
    }
  }
  return finished();
}

}  // namespace quendle::dpkg
