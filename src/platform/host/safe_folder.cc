#include "platform/host/safe_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

namespace quendle::host {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

std::string Errno(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

std::string Join(const std::string& folder, std::string_view name) {
  if (folder == "/") return "/" + std::string(name);
  return folder + "/" + std::string(name);
}

// Splits a path into its components, leaving out empty ones and ".".
std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Could someone other than root have put the link `link` into `folder`?
bool PlantableByOthers(const struct stat& folder, const struct stat& link) {
  if (folder.st_uid != 0) return true;
  const bool others_write = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!others_write) return false;
  return (folder.st_mode & S_ISVTX) == 0 || link.st_uid != 0;
}

int OpenDirectoryAt(int at, const std::string& name, bool follow) {
  return ::openat(
      at, name.c_str(),
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

std::string RandomSuffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix.push_back(kLetters[device() % 62]);
  return suffix;
}

}  // namespace

std::expected<std::optional<SafeFolder>, std::string> SafeFolder::open(
    const std::string& path, bool create) {
  if (path.empty() || path.front() != '/') {
    return std::unexpected("not an absolute path: " + path);
  }
  const bool strict = ::geteuid() == 0;
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errno("cannot open", "/"));
  SafeFolder folder(fd, "/");
  std::deque<std::string> parts = Components(path);
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const std::string next_path = Join(folder.path_, part);
    int next = OpenDirectoryAt(folder.fd_, part, false);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.fd_, part.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(Errno("cannot create", next_path));
      }
      folder.created_.push_back(next_path);
      next = OpenDirectoryAt(folder.fd_, part, false);
    }
    if (next < 0 && errno == ENOENT) return std::optional<SafeFolder>();
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      struct stat link;
      if (::fstatat(folder.fd_, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) !=
          0) {
        return std::unexpected(Errno("cannot look at", next_path));
      }
      if (!S_ISLNK(link.st_mode)) {
        return std::unexpected(next_path + " is not a folder");
      }
      struct stat here;
      if (::fstat(folder.fd_, &here) != 0) {
        return std::unexpected(Errno("cannot look at", folder.path_));
      }
      if (strict && PlantableByOthers(here, link)) {
        return std::unexpected(
            "refusing to follow the link " + next_path +
            " as root: " + folder.path_ +
            " can be written by another user, who could have made it point "
            "anywhere; use a folder only root can write");
      }
      if (++links > kMaxLinks) {
        return std::unexpected("too many links in " + path);
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t n =
          ::readlinkat(folder.fd_, part.c_str(), target.data(), target.size());
      if (n < 0)
        return std::unexpected(Errno("cannot read the link", next_path));
      target.resize(static_cast<std::size_t>(n));
      // The link's target is walked the same way, from where it starts.
      std::deque<std::string> rest = Components(target);
      rest.insert(rest.end(), parts.begin(), parts.end());
      parts = std::move(rest);
      if (target.starts_with('/')) {
        const int top = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return std::unexpected(Errno("cannot open", "/"));
        ::close(folder.fd_);
        folder.fd_ = top;
        folder.path_ = "/";
      }
      continue;
    }
    if (next < 0) return std::unexpected(Errno("cannot open", next_path));
    ::close(folder.fd_);
    folder.fd_ = next;
    if (part == "..") {
      const std::size_t slash = folder.path_.rfind('/');
      folder.path_ = slash == 0 ? "/" : folder.path_.substr(0, slash);
    } else {
      folder.path_ = next_path;
    }
  }
  // Report the path as asked for: it is what people recognise.
  folder.path_ = path;
  while (folder.path_.size() > 1 && folder.path_.back() == '/') {
    folder.path_.pop_back();
  }
  return std::optional<SafeFolder>(std::move(folder));
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      created_(std::move(other.created_)) {}

SafeFolder& SafeFolder::operator=(SafeFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    created_ = std::move(other.created_);
  }
  return *this;
}

SafeFolder::~SafeFolder() {
  if (fd_ >= 0) ::close(fd_);
}

SafeFolder::Entry SafeFolder::entry(std::string_view name) const {
  struct stat info;
  if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return errno == ENOENT ? Entry::none : Entry::unknown;
  }
  if (S_ISLNK(info.st_mode)) return Entry::link;
  return S_ISREG(info.st_mode) ? Entry::regularFile : Entry::other;
}

std::expected<std::optional<std::string>, std::string> SafeFolder::readFile(
    std::string_view name, std::size_t limit) const {
  const std::string file(name);
  const std::string file_path = Join(path_, name);
  const int fd = ::openat(fd_, file.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0 && errno == ELOOP) {
    return std::unexpected(file_path + " is a link, not a file");
  }
  if (fd < 0) return std::unexpected(Errno("cannot read", file_path));
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(file_path + " is not a regular file");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = Errno("cannot read", file_path);
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) {
      ::close(fd);
      return std::unexpected(file_path + " is too large to be a manifest");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> SafeFolder::replaceFile(
    std::string_view name, std::string_view text) const {
  const std::string final_name(name);
  const std::string final_path = Join(path_, name);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = "." + final_name + ".tmp." + RandomSuffix();
    fd = ::openat(fd_, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(Errno("cannot create a file in", path_));
  // The mode must not depend on the caller's umask: browsers of every
  // user read system-wide manifests.
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = Errno("cannot write", Join(path_, temporary));
      ::close(fd);
      ::unlinkat(fd_, temporary.c_str(), 0);
      return std::unexpected(std::move(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 ||
      ::renameat(fd_, temporary.c_str(), fd_, final_name.c_str()) != 0) {
    std::string error = Errno("cannot write", final_path);
    ::unlinkat(fd_, temporary.c_str(), 0);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, std::string> SafeFolder::removeFile(
    std::string_view name) const {
  const std::string file(name);
  if (::unlinkat(fd_, file.c_str(), 0) != 0) {
    return std::unexpected(Errno("cannot remove", Join(path_, name)));
  }
  return {};
}

bool SafeFolder::removeEmptyFolder(std::string_view name) const {
  return ::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

void RemoveEmptyFolders(const std::string& folder, const std::string& topmost) {
  std::string current = folder;
  while (current.size() > 1 && current.back() == '/') current.pop_back();
  while (current.size() >= topmost.size() && current.size() > 1) {
    const std::size_t slash = current.rfind('/');
    const std::string parent = slash == 0 ? "/" : current.substr(0, slash);
    auto opened = SafeFolder::open(parent, false);
    if (!opened || !*opened ||
        !(*opened)->removeEmptyFolder(current.substr(slash + 1))) {
      return;
    }
    if (current == topmost) return;
    current = parent;
  }
}

}  // namespace quendle::host
