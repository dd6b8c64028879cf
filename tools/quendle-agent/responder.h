// What the agent's serving core asks of whatever answers its requests: an
// answer for each request, how long something is held for a client (for
// the idle exit), and the jobs, saved and restored, so that a new program
// can take over a running agent's clients without losing them.
//
// Not thread-safe: every call runs on the agent's serial queue.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_RESPONDER_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_RESPONDER_H_

#include <chrono>
#include <functional>

#include "answer.h"
#include "platform/foundation/value.h"
#include "platform/xpc/xpc.h"

namespace quendle::agent {

class Responder {
 public:
  virtual ~Responder() = default;

  virtual Answer answer(const xpc::ObjectRef& request) = 0;

  // Answers `request` on `connection` and then calls `answered`, once, on
  // the agent's queue: the agent hands over only while no answer is owed.
  // Sends answer()'s reply at once; a test agent may answer otherwise.
  virtual void respond(const xpc::ConnectionRef& connection,
                       const xpc::ObjectRef& request,
                       std::function<void()> answered) {
    SendReply(connection, request, answer(request));
    answered();
  }

  // Until when something is held that a client may still ask for: a
  // running job (time_point::max()) or the messages of a finished one (the
  // end of its retention); time_point::min() when nothing is held.
  virtual std::chrono::steady_clock::time_point holdsUntil() const {
    return std::chrono::steady_clock::time_point::min();
  }

  // Whether work is under way that another program could not take over: a
  // job still running.
  virtual bool busy() const { return false; }

  // The jobs a client may still ask for, as a plain value that
  // restoreJobs() of a newer program reads back; null when there are none.
  virtual foundation::Value saveJobs() const { return {}; }

  // Takes over the jobs saveJobs() wrote; false (and nothing taken) when
  // `saved` is not such a value.
  virtual bool restoreJobs(const foundation::Value& saved) {
    return saved.isNull();
  }
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_RESPONDER_H_
