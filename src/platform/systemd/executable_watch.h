// Whether this program's executable file has been replaced since the
// program started. Package managers move a new file over the old one (dpkg
// renames it into place), and the running process goes on running the old
// one; a service that should run what is installed looks here and starts
// the new file when it can. Each look is one stat() of the path.
//
// A plain value; its calls only read the file system and may run on any
// thread.
#ifndef QUENDLE_PLATFORM_SYSTEMD_EXECUTABLE_WATCH_H_
#define QUENDLE_PLATFORM_SYSTEMD_EXECUTABLE_WATCH_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quendle::systemd {

// A file as the file system names it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class ExecutableWatch {
 public:
  // The watch of this process's own executable, or the errno that kept it
  // from being named.
  static std::expected<ExecutableWatch, int> ForThisProgram();

  // The path the program was started from.
  const std::string& path() const { return path_; }

  // The file at path() when it is another than the one running. Nothing
  // while the running file is still there, and while nothing is there (a
  // package being removed).
  std::optional<FileIdentity> replacement() const;

  // Whether `file` is at path() (still the one judged a moment ago).
  bool pathHolds(const FileIdentity& file) const;

 private:
  ExecutableWatch(std::string path, FileIdentity running)
      : path_(std::move(path)), running_(running) {}

  std::string path_;
  FileIdentity running_;
};

}  // namespace quendle::systemd

#endif  // QUENDLE_PLATFORM_SYSTEMD_EXECUTABLE_WATCH_H_
