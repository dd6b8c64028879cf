#include "platform/security/process_mappings.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/security/process_files.h"
#include "platform/security/root_only.h"

namespace quendle::security {
namespace {

// A process with this much of a map is not judged: it fails.
constexpr std::size_t kMaxMapsBytes = 4 << 20;

struct Mapping {
  bool executable = false;
  std::uint32_t major = 0, minor = 0;
  std::uint64_t inode = 0;
  std::string_view path;  // empty for anonymous memory
};

// The next space-separated field of `line`, consumed.
std::string_view TakeField(std::string_view& line) {
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  const std::size_t next = line.find_first_not_of(' ');
  line =
      next == std::string_view::npos ? std::string_view() : line.substr(next);
  return field;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base) {
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size() &&
         !text.empty();
}

// "start-end perms offset major:minor inode   path"; the path is the rest
// of the line and may hold spaces.
std::optional<Mapping> ParseLine(std::string_view line) {
  Mapping mapping;
  const std::string_view range = TakeField(line);
  const std::string_view perms = TakeField(line);
  const std::string_view offset = TakeField(line);
  const std::string_view device = TakeField(line);
  const std::string_view inode = TakeField(line);
  const std::size_t colon = device.find(':');
  std::uint64_t unused;
  if (range.find('-') == std::string_view::npos || perms.size() != 4 ||
      !ParseNumber(offset, unused, 16) || colon == std::string_view::npos ||
      !ParseNumber(device.substr(0, colon), mapping.major, 16) ||
      !ParseNumber(device.substr(colon + 1), mapping.minor, 16) ||
      !ParseNumber(inode, mapping.inode, 10)) {
    return std::nullopt;
  }
  mapping.executable = perms[2] == 'x';
  mapping.path = line;
  return mapping;
}

// The system libraries found sound, by file and path, for the whole
// process. A library found root's alone stays so (root_only.h): a client
// that checks an agent on every connection looks at each of its libraries
// once.
class SoundLibraries {
 public:
  static SoundLibraries& Shared() {
    static SoundLibraries* const libraries = new SoundLibraries();  // never
    return *libraries;                                              // freed
  }

  bool contains(const Mapping& mapping) LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    return known_.contains(Key(mapping));
  }
  void add(const Mapping& mapping) LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    // A process maps a few dozen libraries; past a bound, judge afresh.
    if (known_.size() < kMaxKnown) known_.insert(Key(mapping));
  }

 private:
  static constexpr std::size_t kMaxKnown = 256;
  using KeyType =
      std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::string>;
  static KeyType Key(const Mapping& mapping) {
    return {mapping.major, mapping.minor, mapping.inode,
            std::string(mapping.path)};
  }
  port::Mutex mutex_;
  std::set<KeyType> known_ GUARDED_BY(mutex_);
};

// Judges the files and folders of system libraries, remembering folders:
// most libraries share theirs.
class SystemFiles {
 public:
  std::expected<void, std::string> judge(const std::string& path,
                                         const Mapping& mapping) {
    if (path.empty() || path[0] != '/') {
      return std::unexpected("not a file: " + path);
    }
    if (SoundLibraries::Shared().contains(mapping)) return {};
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return std::unexpected("not a regular file: " + path);
    }
    if (major(info.st_dev) != mapping.major ||
        minor(info.st_dev) != mapping.minor || info.st_ino != mapping.inode) {
      return std::unexpected("not the file that is mapped: " + path);
    }
    if (!RootOnly(info)) {
      return std::unexpected("writable by others than root: " + path);
    }
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
      const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
      if (!folderIsRootOnly(folder)) {
        return std::unexpected("in a folder writable by others than root: " +
                               folder);
      }
    }
    SoundLibraries::Shared().add(mapping);
    return {};
  }

 private:
  bool folderIsRootOnly(const std::string& folder) {
    auto [it, added] = folders_.try_emplace(folder, false);
    if (added) {
      // lstat: a link on the way is not followed, and the kernel's path of
      // a mapping has none.
      struct stat info;
      it->second = ::lstat(folder.c_str(), &info) == 0 &&
                   S_ISDIR(info.st_mode) && RootOnly(info);
    }
    return it->second;
  }

  std::map<std::string, bool, std::less<>> folders_;
};

using Verdict = std::expected<void, std::string>;

// Judges executable mappings one at a time, then whether the executable
// was among them.
class MappingJudge {
 public:
  explicit MappingJudge(const FileIdentity& executable)
      : major_(major(static_cast<dev_t>(executable.device))),
        minor_(minor(static_cast<dev_t>(executable.device))),
        inode_(executable.inode) {}

  std::expected<void, std::string> judge(const Mapping& mapping) {
    const std::string_view path = mapping.path;
    if (path.empty() || path.starts_with("[anon")) {
      return std::unexpected("anonymous executable memory: " +
                             std::string(path));
    }
    if (path == "[vdso]" || path == "[vsyscall]") return {};
    if (path.starts_with('[')) {
      return std::unexpected("executable " + std::string(path));
    }
    bool deleted;
    WithoutDeletedMark(path, deleted);
    if (mapping.major == major_ && mapping.minor == minor_ &&
        mapping.inode == inode_) {
      executable_mapped_ = true;
      if (deleted) executable_replaced_ = true;
      return {};
    }
    // Any other such file cannot be judged.
    if (deleted) return std::unexpected("deleted file: " + std::string(path));
    return system_.judge(std::string(path), mapping);
  }

  std::expected<void, std::string> finish() const {
    if (!executable_mapped_) {
      return std::unexpected("the signed executable is not mapped");
    }
    return {};
  }

  // Whether the executable's mapping is of a file no longer at its path.
  bool executableReplaced() const { return executable_replaced_; }

 private:
  const std::uint32_t major_, minor_;
  const std::uint64_t inode_;
  bool executable_mapped_ = false;
  bool executable_replaced_ = false;
  SystemFiles system_;
};

// The kernel's query of one mapping at a time (Linux 6.11 and later), as
// first published; it visits the executable mappings alone and spares
// writing out the whole map.
struct ProcmapQuery {
  std::uint64_t size;
  std::uint64_t queryFlags;
  std::uint64_t queryAddress;
  std::uint64_t start, end, flags, pageSize, offset, inode;
  std::uint32_t devMajor, devMinor;
  std::uint32_t nameSize, buildIdSize;
  std::uint64_t nameAddress, buildIdAddress;
};
static_assert(sizeof(ProcmapQuery) == 104);
constexpr unsigned long kProcmapQuery = _IOWR('f', 17, ProcmapQuery);
constexpr std::uint64_t kQueryExecutable = 0x04;
constexpr std::uint64_t kQueryCoveringOrNext = 0x10;

// The verdict by queries, or the errno that stopped them: ENOTTY or EINVAL
// when the kernel has no such query.
std::expected<Verdict, int> JudgeByQueries(int maps_fd, MappingJudge& judge) {
  char name[PATH_MAX + 16];
  for (std::uint64_t address = 0;;) {
    ProcmapQuery query{};
    query.size = sizeof query;
    query.queryFlags = kQueryExecutable | kQueryCoveringOrNext;
    query.queryAddress = address;
    query.nameAddress = reinterpret_cast<std::uintptr_t>(name);
    query.nameSize = sizeof name;
    if (::ioctl(maps_fd, kProcmapQuery, &query) != 0) {
      if (errno == EINTR) continue;
      if (errno == ENOENT) return judge.finish();  // no mapping after
      if (errno == ENAMETOOLONG) {
        return Verdict(std::unexpect, "a path too long to judge");
      }
      return std::unexpected(errno);
    }
    Mapping mapping;
    mapping.executable = true;
    mapping.major = query.devMajor;
    mapping.minor = query.devMinor;
    mapping.inode = query.inode;
    mapping.path = std::string_view(
        name, query.nameSize > 0 ? query.nameSize - 1 : 0);  // less the NUL
    if (auto judged = judge.judge(mapping); !judged) return judged;
    if (query.end <= address) {
      return Verdict(std::unexpect, "a map that does not advance");
    }
    address = query.end;
  }
}

Verdict JudgeText(std::string_view maps, MappingJudge& judge) {
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    const std::string_view line = maps.substr(0, end);
    maps = end == std::string_view::npos ? std::string_view()
                                         : maps.substr(end + 1);
    if (line.empty()) continue;
    const std::optional<Mapping> mapping = ParseLine(line);
    if (!mapping) {
      return std::unexpected("unreadable line: " + std::string(line));
    }
    if (!mapping->executable) continue;
    if (auto judged = judge.judge(*mapping); !judged) return judged;
  }
  return judge.finish();
}

OSStatus StatusOf(const Verdict& verdict, const MappingJudge& judge) {
  if (!verdict) return errSecCSGuestInvalid;
  return judge.executableReplaced() ? errSecCSStaticCodeChanged : errSecSuccess;
}

}  // namespace

std::expected<void, std::string> JudgeMappings(std::string_view maps,
                                               const FileIdentity& executable) {
  MappingJudge judge(executable);
  return JudgeText(maps, judge);
}

OSStatus CheckProcessMappings(int pid, const FileIdentity& executable) {
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return ProcessFailure(errno);
    MappingJudge judge(executable);
    auto queried = JudgeByQueries(fd.get(), judge);
    if (queried) return StatusOf(*queried, judge);
    if (queried.error() != ENOTTY && queried.error() != EINVAL) {
      return ProcessFailure(queried.error());
    }
  }
  // Older kernels: the whole map as text.
  auto maps = ReadProcFile(path, kMaxMapsBytes);
  if (!maps) {
    return maps.error() == EFBIG ? errSecCSGuestInvalid
                                 : ProcessFailure(maps.error());
  }
  MappingJudge judge(executable);
  return StatusOf(JudgeText(*maps, judge), judge);
}

}  // namespace quendle::security
