// What dpkg's own database says of a package: whether an installation of
// it was cut short (unpacked, or half configured or installed) and at
// which version. Read from dpkg's status file on every call.
//
// Thread-safe: it only reads the file.
#ifndef QUENDLE_PLATFORM_DPKG_DPKG_STATUS_H_
#define QUENDLE_PLATFORM_DPKG_DPKG_STATUS_H_

#include <optional>
#include <string>
#include <string_view>

namespace quendle::dpkg {

// The version of `package` whose installation dpkg left unfinished;
// nothing when it is installed, absent or removed, or the file cannot be
// read. `statusFile` is dpkg's unless a test names another.
std::optional<std::string> InterruptedVersion(
    std::string_view package,
    const std::string& statusFile = "/var/lib/dpkg/status");

}  // namespace quendle::dpkg

#endif  // QUENDLE_PLATFORM_DPKG_DPKG_STATUS_H_
