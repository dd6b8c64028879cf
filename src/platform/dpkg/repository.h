// Where apt would fetch a version of a package from: the host of the first
// repository that `apt-cache policy` lists for that version (PackageKit
// does not say). Asks apt-cache on every call, in the C locale, with the
// caller's APT_CONFIG, which the test bed uses to give apt a view of its
// own; a program in secure-execution mode (the installed, set-group-ID
// agent) passes none on.
//
// Thread-safe: each call runs its own apt-cache.
#ifndef QUENDLE_PLATFORM_DPKG_REPOSITORY_H_
#define QUENDLE_PLATFORM_DPKG_REPOSITORY_H_

#include <optional>
#include <string>
#include <string_view>

namespace quendle::dpkg {

// The host, or nothing when no repository with an address offers it.
std::optional<std::string> RepositoryHost(const std::string& package,
                                          const std::string& version);

// The host named in what `apt-cache policy` printed for `version`.
std::optional<std::string> HostInPolicy(std::string_view policy,
                                        std::string_view version);

}  // namespace quendle::dpkg

#endif  // QUENDLE_PLATFORM_DPKG_REPOSITORY_H_
