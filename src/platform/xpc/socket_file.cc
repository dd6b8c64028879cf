#include "platform/xpc/socket_file.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace quendle::xpc {
namespace {

struct BoundFile {
  std::uint32_t device;  // as the kernel encodes it: major << 20 | minor
  std::uint64_t inode;
};

// The file the socket with this (socket file system) inode is bound to.
std::optional<BoundFile> BoundFileOf(std::uint64_t socket_inode) {
  const int fd =
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.request.sdiag_family = AF_UNIX;
  query.request.udiag_ino = static_cast<std::uint32_t>(socket_inode);
  query.request.udiag_show = UDIAG_SHOW_VFS;
  query.request.udiag_cookie[0] = query.request.udiag_cookie[1] =
      static_cast<std::uint32_t>(-1);  // no cookie: found by inode
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<BoundFile> bound;
  alignas(nlmsghdr) char answer[8192];
  if (::sendto(fd, &query, sizeof query, 0,
               reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) == sizeof query) {
    ssize_t got;
    do {
      got = ::recv(fd, answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    if (got > 0 && NLMSG_OK(header, static_cast<std::uint32_t>(got)) &&
        header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
      auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
      int left = static_cast<int>(header->nlmsg_len -
                                  NLMSG_LENGTH(sizeof(unix_diag_msg)));
      auto* attribute = reinterpret_cast<rtattr*>(message + 1);
      if (message->udiag_ino == query.request.udiag_ino) {
        for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
          if (attribute->rta_type == UNIX_DIAG_VFS &&
              RTA_PAYLOAD(attribute) >= sizeof(unix_diag_vfs)) {
            unix_diag_vfs vfs;
            std::memcpy(&vfs, RTA_DATA(attribute), sizeof vfs);
            bound = BoundFile{vfs.udiag_vfs_dev, vfs.udiag_vfs_ino};
          }
        }
      }
    }
  }
  ::close(fd);
  return bound;
}

}  // namespace

bool IsSocketFileAt(int fd, const std::string& path) {
  struct stat socket_info, file_info;
  if (::fstat(fd, &socket_info) != 0 || !S_ISSOCK(socket_info.st_mode) ||
      ::lstat(path.c_str(), &file_info) != 0 || !S_ISSOCK(file_info.st_mode)) {
    return false;
  }
  auto bound = BoundFileOf(socket_info.st_ino);
  if (!bound) return false;
  const std::uint32_t device =
      (major(file_info.st_dev) << 20) | (minor(file_info.st_dev) & 0xFFFFF);
  return bound->inode == file_info.st_ino && bound->device == device;
}

}  // namespace quendle::xpc
