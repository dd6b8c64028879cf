#include "platform/xpc/service_path.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/security/security.h"

namespace quendle::xpc {

namespace {

bool IsServiceName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> ServiceSocketPath(
    std::string_view serviceName) {
  if (!IsServiceName(serviceName)) {
    return std::unexpected("invalid service name");
  }
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = "/run/user/" + std::to_string(geteuid());
  }
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) {
    return std::unexpected("no runtime folder " + folder);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::unexpected("runtime folder " + folder +
                           " is not private to the user");
  }
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path.append(serviceName);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("service path is too long");
  }
  return path;
}

std::expected<std::string, std::string> InstalledServiceSocketPath(
    std::string_view serviceName) {
  if (!IsServiceName(serviceName)) {
    return std::unexpected("invalid service name");
  }
  auto folder = security::InstalledAgentSocketFolder();
  if (!folder) {
    return std::unexpected(
        folder.error() == security::errSecCSStaticCodeNotFound
            ? "no installed agent, or no folder for its sockets"
            : "the installed agent or its socket folder is not as the "
              "package makes it");
  }
  std::string path = *folder + "/";
  path.append(serviceName);
  path += "." + std::to_string(geteuid());
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("service path is too long");
  }
  return path;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace quendle::xpc
