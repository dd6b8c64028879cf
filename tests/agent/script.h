// The test agent's scripted mode: a JSON object maps each request
// kind ("ping", "start", "poll", "cancel") to a list of steps, used in
// order with the last one repeating. A step has an optional "delayMs" and
// exactly one of "reply" (any JSON value, sent compact as data),
// "replyBase64" (raw bytes as data), "replyString" (a text sent as a
// string), "echo": true (a description of the request received),
// "noReply": true or "close": true. These are the test agent's own: the
// serving core sends a reply's data at once and nothing else.
//
// Not thread-safe: respond() runs on the agent's serial queue.
#ifndef QUENDLE_TESTS_AGENT_SCRIPT_H_
#define QUENDLE_TESTS_AGENT_SCRIPT_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "answer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/xpc/xpc_object.h"
#include "responder.h"

namespace quendle::agent {

class Script : public Responder {
 public:
  // Delayed steps are answered on `queue`, the agent's.
  static std::expected<Script, std::string> Load(const std::string& path,
                                                 dispatch::QueueRef queue);

  Answer answer(const xpc::ObjectRef& request) override;
  void respond(const xpc::ConnectionRef& connection,
               const xpc::ObjectRef& request,
               std::function<void()> answered) override;

  struct Step {
    enum class Kind { data, text, none, close };
    Kind kind = Kind::data;
    foundation::Bytes bytes;  // data
    std::string text;         // text
    bool echo = false;
    std::chrono::milliseconds delay{0};
  };

 private:
  struct Steps {
    std::vector<Step> steps;
    std::size_t used = 0;
  };

  // The step for `request`, the last one repeating; its data filled in
  // for an echo.
  Step next(const xpc::ObjectRef& request);

  dispatch::QueueRef queue_;
  std::map<std::string, Steps, std::less<>> kinds_;
};

// The "echo" reply: each key of the request mapped to {"type", "value"}.
foundation::Bytes DescribeRequest(const xpc::ObjectRef& request);

}  // namespace quendle::agent

#endif  // QUENDLE_TESTS_AGENT_SCRIPT_H_
