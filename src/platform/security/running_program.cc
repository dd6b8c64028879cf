/*
 * Tells which file a process executes by comparing device and inode pairs, and spots a replaced
 * program by the mark the kernel puts on its /proc exe link. For this process, the path and the
 * running file's identity are captured once, and later questions stat that path afresh and
 * compare. For other processes everything is read from their /proc folders, and the scan over all
 * of /proc matches the first argument before it runs the fuller check on a process.
 */
#include "platform/security/running_program.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace quendle::security {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

// A file that cannot be opened gives an empty string, so a process that has exited looks like one
// without a command line.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Seconds since the epoch at which the process of /proc folder `proc`
// started, or 0.
double StartedAt(const std::string& proc) {
  const std::string stat = ReadWhole(proc + "/stat");
  // The name in parentheses may itself contain spaces or ')', so only the last ')' ends it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3, starttime field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  // The loop consumed fields 3 to 21, so this extraction reads field 22, and fails if the line was
  // too short.
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return 0;
  const std::string uptime_text = ReadWhole("/proc/uptime");
  const double uptime = std::strtod(uptime_text.c_str(), nullptr);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Start times count ticks since boot. With now 1000000 and uptime 5000, boot is 995000; 250000
  // ticks at 100 per second then give 997500.
  const double boot =
      static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - uptime;
  return boot + static_cast<double>(ticks) /
                    static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The first argument of process folder `proc`'s command line.
std::string ProgramOf(const std::string& proc) {
  const std::string command_line = ReadWhole(proc + "/cmdline");
  return command_line.substr(0, command_line.find('\0'));
}

}  // namespace

std::expected<FileIdentity, int> IdentityOfOpenFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  return IdentityOf(info);
}

std::optional<FileIdentity> IdentityAt(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

std::string_view WithoutDeletedMark(std::string_view path, bool& replaced) {
  replaced = path.ends_with(kDeletedMark);
  if (replaced) path.remove_suffix(kDeletedMark.size());
  return path;
}

std::expected<ThisProgram, int> ThisProgram::Find() {
  char target[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
  // readlink neither terminates nor reports truncation, so a completely filled buffer counts as
  // too long.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
    return std::unexpected(n < 0 ? errno : ENAMETOOLONG);
  }
  // Replaced before this look: the path is where the new file is.
  bool replaced;
  std::string path(WithoutDeletedMark(
      std::string_view(target, static_cast<std::size_t>(n)), replaced));
  struct stat running;
  // Following the link reaches the running file itself, even when its old path now holds another.
  if (::stat("/proc/self/exe", &running) != 0) return std::unexpected(errno);
  return ThisProgram(std::move(path), IdentityOf(running));
}

std::optional<FileIdentity> ThisProgram::replacement() const {
  auto now = IdentityAt(path_);
  if (!now || *now == running_) return std::nullopt;
  return now;
}

bool ThisProgram::pathHolds(const FileIdentity& file) const {
  // An empty optional equals no identity, so a missing file gives false.
  return IdentityAt(path_) == file;
}

std::optional<ReplacedProgram> RunsReplacedFile(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::string program = ProgramOf(folder);
  if (program.empty() || program.front() != '/') return std::nullopt;
  // A non-dumpable process's folder belongs to root; its real owner is in
  // its status.
  const std::string status = ReadWhole(folder + "/status");
  // The newline anchors the match to a line start; strtoul skips the tab and reads the first id,
  // the real user.
  const std::size_t uid_at = status.find("\nUid:");
  if (uid_at == std::string::npos ||
      std::strtoul(status.c_str() + uid_at + 5, nullptr, 10) != ::geteuid()) {
    return std::nullopt;
  }
  bool replaced = false;
  char target[PATH_MAX];
  const ssize_t n =
      ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    WithoutDeletedMark(std::string_view(target, static_cast<std::size_t>(n)),
                       replaced);
  } else {
    struct stat file;
    // With a start at 997500, a change time of 997501 does not count but 997502 does.
    replaced = ::stat(program.c_str(), &file) == 0 &&
               static_cast<double>(file.st_ctim.tv_sec) > StartedAt(folder) + 1;
  }
  if (!replaced) return std::nullopt;
  return ReplacedProgram{pid, program};
}

std::vector<ReplacedProgram> FindReplacedPrograms(std::string_view path) {
  std::vector<ReplacedProgram> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not wholly a positive number, such as "self".
    if (pid <= 0 || *end != '\0') continue;
    if (ProgramOf(std::string("/proc/") + entry->d_name) != path) continue;
    if (auto replaced = RunsReplacedFile(static_cast<pid_t>(pid))) {
      found.push_back(std::move(*replaced));
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace quendle::security
