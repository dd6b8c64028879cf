#include "platform/host/replaced_programs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quendle::host {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Seconds since the epoch at which the process started, or 0.
double StartedAt(const std::string& proc) {
  const std::string stat = ReadWhole(proc + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3, starttime field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return 0;
  const std::string uptime_text = ReadWhole("/proc/uptime");
  const double uptime = std::strtod(uptime_text.c_str(), nullptr);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double boot =
      static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - uptime;
  return boot + static_cast<double>(ticks) /
                    static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<ReplacedProgram> RunsReplacedFile(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::string command_line = ReadWhole(folder + "/cmdline");
  const std::string program = command_line.substr(0, command_line.find('\0'));
  if (program.empty() || program.front() != '/') return std::nullopt;
  // A non-dumpable process's folder belongs to root; its real owner is in
  // its status.
  const std::string status = ReadWhole(folder + "/status");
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
    replaced = std::string_view(target, static_cast<std::size_t>(n))
                   .ends_with(" (deleted)");
  } else {
    struct stat file;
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
    if (pid <= 0 || *end != '\0') continue;
    const std::string command_line =
        ReadWhole(std::string("/proc/") + entry->d_name + "/cmdline");
    if (std::string_view(command_line).substr(0, command_line.find('\0')) !=
        path) {
      continue;
    }
    if (auto replaced = RunsReplacedFile(static_cast<pid_t>(pid))) {
      found.push_back(std::move(*replaced));
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace quendle::host
