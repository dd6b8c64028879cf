// The life of a service process: it blocks the termination signals before
// any thread starts, so that they reach only the one thread that waits for
// them, and then waits until it is told to stop.
//
// Call BlockTerminationSignals() first thing in main(), on the main thread.
#ifndef QUENDLE_PLATFORM_XPC_SERVICE_PROCESS_H_
#define QUENDLE_PLATFORM_XPC_SERVICE_PROCESS_H_

namespace quendle::xpc {

// SIGTERM, SIGINT and SIGHUP.
void BlockTerminationSignals();
// Returns the signal that arrived.
int WaitForTerminationSignal();

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_SERVICE_PROCESS_H_
