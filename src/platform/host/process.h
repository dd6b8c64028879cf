// The few things the host program needs from its own process: where its
// executable lives, how few descriptors it may open, and how to end at
// once.
//
// Thread-safe.
#ifndef QUENDLE_PLATFORM_HOST_PROCESS_H_
#define QUENDLE_PLATFORM_HOST_PROCESS_H_

#include <expected>
#include <string>

namespace quendle::host {

// The absolute path of the running executable.
std::expected<std::string, std::string> CurrentExecutablePath();

// True when this process may open so few descriptors (a limit below
// kFewDescriptors) that a library loaded on first use might find none
// free once the streams are set up.
inline constexpr unsigned kFewDescriptors = 32;
bool DescriptorsAreScarce();

// Flushes standard output and error and ends the process with `status`,
// without running static destructors: worker threads of lazily loaded
// modules may still be parked, and the host, not the program, decides when
// a host process ends.
[[noreturn]] void ExitProcess(int status);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_PROCESS_H_
