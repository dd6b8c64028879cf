#include "platform/dpkg/repository.h"

#include <cstdlib>
#include <vector>

#include "platform/dpkg/package_tool.h"

namespace quendle::dpkg {
namespace {

// "http://user@host:port/path" -> "host"; "[::1]" -> "::1".
std::optional<std::string> HostOf(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view host = uri.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host.remove_prefix(at + 1);
  }
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

}  // namespace

std::optional<std::string> HostInPolicy(std::string_view policy,
                                        std::string_view version) {
  // After "Version table:", each version stands on a line of its own
  // (marked " *** " when installed), and its sources follow, indented
  // further: "        500 http://deb.debian.org/debian bookworm/main ...".
  const std::size_t table = policy.find("Version table:");
  if (table == std::string_view::npos) return std::nullopt;
  policy.remove_prefix(table);
  bool ours = false;
  while (!policy.empty()) {
    const std::size_t end = policy.find('\n');
    std::string_view line = policy.substr(0, end);
    policy.remove_prefix(end == std::string_view::npos ? policy.size()
                                                       : end + 1);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) continue;
    line.remove_prefix(indent);
    if (line.starts_with("*** ") || indent < 8) {
      if (line.starts_with("*** ")) line.remove_prefix(4);
      ours = line.substr(0, line.find(' ')) == version;
      continue;
    }
    if (!ours) continue;
    // "<priority> <uri> ..."
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view uri = line.substr(space + 1);
    uri = uri.substr(0, uri.find(' '));
    if (auto host = HostOf(uri)) return host;
  }
  return std::nullopt;
}

std::optional<std::string> RepositoryHost(const std::string& package,
                                          const std::string& version) {
  std::vector<std::string> environment{"LC_ALL=C"};
  // A set-group-ID agent takes no configuration from whoever started it:
  // secure_getenv() gives nothing in secure-execution mode.
  if (const char* config = secure_getenv("APT_CONFIG")) {
    environment.push_back(std::string("APT_CONFIG=") + config);
  }
  const auto policy = RunPackageTool("/usr/bin/apt-cache",
                                     {"policy", "--", package}, environment);
  if (!policy) return std::nullopt;
  return HostInPolicy(*policy, version);
}

}  // namespace quendle::dpkg
