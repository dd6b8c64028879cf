// Runs a program to its end with bytes on its standard input, collecting
// its standard output and error, within a time limit: the doctor's way of
// starting a host the way a browser does.
//
// The child gets only the three pipes (every other descriptor of ours is
// close-on-exec or closed by the spawn) and the caller's environment. A
// child still running at the deadline is killed and reported as timed out.
// Each stream keeps at most its first `maxOutputBytes` bytes.
//
// Thread-compatible; blocks the calling thread.
#ifndef QUENDLE_PLATFORM_HOST_RUN_PROGRAM_H_
#define QUENDLE_PLATFORM_HOST_RUN_PROGRAM_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::host {

struct ProgramResult {
  int status = -1;  // exit status; -1 when it died of a signal
  bool timedOut = false;
  std::string output;
  std::string error;
};

// `arguments` excludes the program itself. Fails only when the program
// cannot be started.
std::expected<ProgramResult, std::string> RunProgram(
    const std::string& program, const std::vector<std::string>& arguments,
    std::string_view input, std::chrono::milliseconds timeout,
    std::size_t maxOutputBytes = 16 * 1024 * 1024);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_RUN_PROGRAM_H_
