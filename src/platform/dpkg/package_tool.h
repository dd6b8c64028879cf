// Runs one of Debian's package query tools (dpkg-query, apt-cache) with no
// shell, so that names and versions are passed as they are, and returns
// what it printed on standard output; nothing when it could not run or
// did not exit with 0. Standard error goes to /dev/null. The tool inherits
// no descriptor beyond the three standard ones, and the caller's ids: a
// set-group-ID caller's tool is, as the caller is, out of reach of the
// user's other processes, so that what it prints is its own.
//
// Thread-safe: each call runs its own process.
#ifndef QUENDLE_PLATFORM_DPKG_PACKAGE_TOOL_H_
#define QUENDLE_PLATFORM_DPKG_PACKAGE_TOOL_H_

#include <optional>
#include <string>
#include <vector>

namespace quendle::dpkg {

// `program`: an absolute path. `environment`: the tool's whole
// environment, "NAME=value" entries.
std::optional<std::string> RunPackageTool(
    const char* program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment);

}  // namespace quendle::dpkg

#endif  // QUENDLE_PLATFORM_DPKG_PACKAGE_TOOL_H_
