// Which program runs in a process: the file it executes, the path it was
// started from, and whether that path still holds that file. A package
// manager installs a new version by renaming a new file over the old one
// (dpkg does), and a process started before keeps running the old file,
// which the kernel then names by its old path followed by " (deleted)".
//
// The one place that knows this, for the agent that watches its own file
// (ThisProgram), the client that examines a writer's mappings
// (process_mappings.h) and doctor, which looks for agents an upgrade has
// replaced (RunsReplacedFile).
//
// Plain values and functions that read /proc and the file system; any
// thread.
#ifndef QUENDLE_PLATFORM_SECURITY_RUNNING_PROGRAM_H_
#define QUENDLE_PLATFORM_SECURITY_RUNNING_PROGRAM_H_

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::security {

// A file as the file system names it.
struct FileIdentity {
  std::uint64_t device = 0;  // as stat() reports it
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of an open file, or the errno of fstat.
std::expected<FileIdentity, int> IdentityOfOpenFile(int fd);
// The identity of the file at `path` (links followed); nothing when there
// is none.
std::optional<FileIdentity> IdentityAt(const std::string& path);

// A path as the kernel gives it for a running executable or a mapping,
// without its " (deleted)" mark: `replaced` tells whether it had one, that
// is, whether the file is no longer at that path.
std::string_view WithoutDeletedMark(std::string_view path, bool& replaced);

// This process's own program.
class ThisProgram {
 public:
  // Or the errno that kept it from being named.
  static std::expected<ThisProgram, int> Find();

  // The path it was started from; where its replacement appears.
  const std::string& path() const { return path_; }
  const FileIdentity& running() const { return running_; }

  // The file at path() when it is another than the one running (one stat).
  // Nothing while the running file is still there, and while nothing is
  // there (a package being removed).
  std::optional<FileIdentity> replacement() const;

  // Whether `file` is at path() (still the one judged a moment ago).
  bool pathHolds(const FileIdentity& file) const;

 private:
  ThisProgram(std::string path, FileIdentity running)
      : path_(std::move(path)), running_(running) {}

  std::string path_;
  FileIdentity running_;
};

struct ReplacedProgram {
  pid_t pid = 0;
  std::string path;  // the program's path as it was started
};

// Whether the process `pid` of this effective user runs a file that has
// since been replaced; its program's path if so. A process that made
// itself non-dumpable hides its executable, so such a process also counts
// when it started before the file now at its path was put there.
std::optional<ReplacedProgram> RunsReplacedFile(pid_t pid);

// The processes of this effective user started as `path` (their first
// argument) that run a replaced file.
std::vector<ReplacedProgram> FindReplacedPrograms(std::string_view path);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_RUNNING_PROGRAM_H_
