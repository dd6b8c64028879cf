// What dpkg says of a package: whether an installation of it was cut short
// (unpacked, or half configured or installed) and at which version. Asks
// dpkg-query on every call, with no shell, so the name is passed as it is.
//
// Thread-safe: each call runs its own dpkg-query.
#ifndef QUENDLE_PLATFORM_DPKG_DPKG_STATUS_H_
#define QUENDLE_PLATFORM_DPKG_DPKG_STATUS_H_

#include <optional>
#include <string>

namespace quendle::dpkg {

// The version of `package` whose installation dpkg left unfinished;
// nothing when it is installed, absent or removed, or dpkg-query fails.
std::optional<std::string> InterruptedVersion(const std::string& package);

}  // namespace quendle::dpkg

#endif  // QUENDLE_PLATFORM_DPKG_DPKG_STATUS_H_
