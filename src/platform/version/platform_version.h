// The version of the platform that the system runs on, for the few places
// where behaviour differs between platform releases. It defaults to the
// newest release; tests set older ones (platform_version_test_helper.h)
// to reach the other branches. Reads are atomic.
#ifndef QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_H_
#define QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_H_

namespace quendle::platform {

inline constexpr int kNewestMajorVersion = 15;

// The major version of the running platform (13, 14, 15, ...).
int MajorVersion();

}  // namespace quendle::platform

#endif  // QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_H_
