// Keeps a host's frame stream clean: the frames get a private duplicate of
// standard output, and descriptor 1 is pointed at standard error, so output
// that any library prints lands there instead of between frames.
//
// Call TakeStandardOutputForFrames once, on the main thread, before
// starting other threads; StandardInputIsTerminal from any thread.
#ifndef QUENDLE_PLATFORM_HOST_STANDARD_STREAMS_H_
#define QUENDLE_PLATFORM_HOST_STANDARD_STREAMS_H_

#include <expected>
#include <string>

namespace quendle::host {

// The descriptor for frames (close-on-exec).
std::expected<int, std::string> TakeStandardOutputForFrames();

// True when standard input is a terminal: a person started the program,
// not a browser, which always gives a pipe.
bool StandardInputIsTerminal();

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_STANDARD_STREAMS_H_
