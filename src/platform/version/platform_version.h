// The version of the platform that the system runs on, for the few places
// where behaviour differs between platform releases. It defaults to the
// newest release; tests set older ones to reach the other branches.
// Reads and writes are atomic; set it before starting work that reads it.
#ifndef QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_H_
#define QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_H_

namespace quendle::platform {

inline constexpr int kNewestMajorVersion = 15;

// The major version of the running platform (13, 14, 15, ...).
int MajorVersion();
void SetMajorVersionForTesting(int major);

}  // namespace quendle::platform

#endif  // QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_H_
