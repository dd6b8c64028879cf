// Finds the current user's processes that still run a program whose file
// has since been replaced, as an upgrade does: dpkg renames the new file
// over the old one, and a process started before keeps the old one, which
// no longer matches the file at the path.
//
// A process that made itself non-dumpable hides its /proc/PID/exe, so a
// process also counts when it started before the file now at its path was
// put there.
//
// Thread-compatible: reads /proc.
#ifndef QUENDLE_PLATFORM_HOST_REPLACED_PROGRAMS_H_
#define QUENDLE_PLATFORM_HOST_REPLACED_PROGRAMS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::host {

struct ReplacedProgram {
  pid_t pid = 0;
  std::string path;  // the program's path as it was started
};

// Whether the process `pid` of the effective user runs a file that has
// since been replaced; its program's path if so.
std::optional<ReplacedProgram> RunsReplacedFile(pid_t pid);

// The processes of the effective user started as `path` (their first
// argument) that run a replaced file.
std::vector<ReplacedProgram> FindReplacedPrograms(std::string_view path);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_REPLACED_PROGRAMS_H_
