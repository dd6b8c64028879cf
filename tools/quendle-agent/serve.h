// The serving core of an updater agent: listens on the agent's per-user
// service (or the socket systemd hands over), answers each request with a
// Responder, and with an idle time ends the process once nobody has needed
// it for that long. Programs differ only in the Responder they pass and the
// options they take besides these.
//
// Run with the installed agent's group (as the package installs it), the
// agent also listens on its own socket, where clients trust it
// (platform/xpc/listener.h): it binds that socket before it takes any
// client, and the service's socket then only wakes it (a connection there
// is let go of at once, which tells the client to come to the agent's own
// socket). Without the group it answers on the service's socket.
//
// Serve() runs until a termination signal and then ends the process; the
// responder is called on the agent's serial queue only.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_SERVE_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_SERVE_H_

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "responder.h"

namespace quendle::agent {

struct ServeOptions {
  std::string service;  // the updater service unless a test names another
  std::optional<std::chrono::nanoseconds> idleExit;
  std::chrono::nanoseconds retention;
  // Off only where tests must reach the client's own check of the user.
  bool sameUserOnly = true;
  bool help = false;
  bool version = false;

  ServeOptions();

  // The options ParseServeOption() read, each once, as a new program of the
  // agent is started with them.
  std::vector<std::string> arguments() const;
};

// The help lines of the options ParseServeOption() reads.
extern const char kServeOptionsHelp[];

// Seconds, fractions allowed (tests use short times): above zero, at most
// a year.
std::optional<std::chrono::nanoseconds> ParseSeconds(const char* text);

// Reads argv[i] (and its value, moving i on) into `options` when it is one
// of the options every agent takes: true when it was, false when it is not
// one of them, or what is wrong with it.
std::expected<bool, std::string> ParseServeOption(int argc, char** argv, int& i,
                                                  ServeOptions& options);

// Reports a wrong command line on standard error, `problem` and then the
// synopsis, both as `program`; returns the exit status for it (2).
int ReportUsage(std::string_view program, const std::string& problem,
                std::string_view synopsis);

// The queue every agent answers on.
dispatch::QueueRef CreateAgentQueue();

// Serves until a termination signal, then ends the process (status 0); a
// failure to listen is reported on standard error as `program` and ends it
// with status 1. When the program's file is replaced by a new signed agent,
// the process executes that with `arguments` at the first moment nothing is
// under way; the jobs and the sockets go with it. Until then, and when the
// new file is not fit to run, it answers nobody; a hand-over that fails
// ends it (status 1).
[[noreturn]] void Serve(std::string_view program, const ServeOptions& options,
                        std::vector<std::string> arguments,
                        dispatch::QueueRef queue,
                        std::unique_ptr<Responder> responder);

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_SERVE_H_
