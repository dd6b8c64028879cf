#include "platform/dpkg/dpkg_status.h"

#include <string_view>

#include "platform/dpkg/package_tool.h"

namespace quendle::dpkg {
namespace {

// The states dpkg leaves a package in when an installation stops midway.
bool IsInterrupted(std::string_view state) {
  return state == "unpacked" || state == "half-configured" ||
         state == "half-installed" || state == "triggers-awaiting";
}

}  // namespace

std::optional<std::string> InterruptedVersion(const std::string& package) {
  // "<want> <flag> <state>\t<version>"
  const auto text =
      RunPackageTool("/usr/bin/dpkg-query",
                     {"-W", "-f=${Status}\t${Version}", "--", package}, {});
  if (!text) return std::nullopt;
  const std::size_t tab = text->find('\t');
  if (tab == std::string::npos) return std::nullopt;
  const std::string_view status(text->data(), tab);
  const std::size_t space = status.rfind(' ');
  const std::string_view state =
      space == std::string_view::npos ? status : status.substr(space + 1);
  std::string version = text->substr(tab + 1);
  while (!version.empty() &&
         (version.back() == '\n' || version.back() == ' ')) {
    version.pop_back();
  }
  if (!IsInterrupted(state) || version.empty()) return std::nullopt;
  return version;
}

}  // namespace quendle::dpkg
