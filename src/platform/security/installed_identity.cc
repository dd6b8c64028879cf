#include "platform/security/installed_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/security/process_files.h"
#include "platform/security/root_only.h"

namespace quendle::security {
namespace {

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

FileVersion VersionOf(const struct stat& info) {
  auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
           time.tv_nsec;
  };
  return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

// A member of the group could make set-group-ID files of it. The installed
// agent itself has the group only as its effective group, from its own
// exec, and must still find its own socket folder.
bool IsOwnGroup(gid_t group) {
  if (::getgid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

OSStatus LocalFailure(int error) {
  const OSStatus status = ErrnoStatus(error);
  return IsExaminationFailure(status) ? status : errSecCSGuestInvalid;
}

// The last version of the installed file read, and what it held.
struct Known {
  port::Mutex mutex;
  FileVersion version GUARDED_BY(mutex);
  std::optional<InstalledAgent> agent GUARDED_BY(mutex);
};

}  // namespace

const char* InstalledAgentPath() { return QUENDLE_INSTALLED_AGENT_PATH; }

const char* InstalledAgentSocketFolderPath() {
  return QUENDLE_INSTALLED_AGENT_SOCKET_FOLDER;
}

namespace {

std::atomic<bool> examinable_trusted{QUENDLE_TRUST_EXAMINABLE_AGENTS != 0};

}  // namespace

bool ExaminableCodeIsTrusted() {
  return examinable_trusted.load(std::memory_order_relaxed);
}

void TrustExaminableCode(bool trusted) {
  examinable_trusted.store(trusted && QUENDLE_TRUST_EXAMINABLE_AGENTS != 0,
                           std::memory_order_relaxed);
}

std::expected<InstalledAgent, OSStatus> ReadInstalledAgent() {
  const std::string path = InstalledAgentPath();
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected(errno == ENOENT || errno == ENOTDIR
                               ? errSecCSStaticCodeNotFound
                               : LocalFailure(errno));
  }
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_ISGID) == 0 ||
      !RootOnly(info) || info.st_gid == 0) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  // The file is read, its folders checked and this process's groups looked
  // at once per version of the file: only root can change any of them.
  static Known* const known = new Known();  // never destroyed
  {
    port::MutexLock lock(known->mutex);
    if (known->agent && known->version == VersionOf(info)) return *known->agent;
  }
  if (IsOwnGroup(info.st_gid) || !FoldersAreRootOnly(path)) {
    return std::unexpected(errSecCSGuestInvalid);
  }
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(LocalFailure(errno));
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) {
    return std::unexpected(LocalFailure(errno));
  }
  if (VersionOf(opened) != VersionOf(info)) {
    return std::unexpected(errSecCSGuestInvalid);  // replaced meanwhile
  }
  auto file = ReadCodeFile(fd.get());
  if (!file) return std::unexpected(errSecCSGuestInvalid);
  InstalledAgent agent{static_cast<std::uint32_t>(opened.st_gid),
                       std::make_shared<const CodeFile>(*std::move(file))};
  port::MutexLock lock(known->mutex);
  known->version = VersionOf(opened);
  known->agent = agent;
  return agent;
}

bool IsInstalledAgentSocketFolder(const struct stat& folder,
                                  std::uint32_t group) {
  return S_ISDIR(folder.st_mode) && folder.st_uid == 0 &&
         folder.st_gid == group &&
         (folder.st_mode & 07777) == kInstalledAgentSocketFolderMode;
}

}  // namespace quendle::security
