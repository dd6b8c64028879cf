// The test agent's scripted mode: a JSON object maps each request
// kind ("ping", "start", "poll", "cancel") to a list of steps, used in
// order with the last one repeating. A step has an optional "delayMs" and
// exactly one of "reply" (any JSON value, sent compact as data),
// "replyBase64" (raw bytes as data), "replyString" (a text sent as a
// string), "echo": true (a description of the request received),
// "noReply": true or "close": true.
//
// Not thread-safe: answer() runs on the agent's serial queue.
#ifndef QUENDLE_TESTS_AGENT_SCRIPT_H_
#define QUENDLE_TESTS_AGENT_SCRIPT_H_

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "answer.h"
#include "platform/xpc/xpc_object.h"
#include "responder.h"

namespace quendle::agent {

class Script : public Responder {
 public:
  static std::expected<Script, std::string> Load(const std::string& path);

  Answer answer(const xpc::ObjectRef& request) override;

  struct Step {
    Answer answer;
    bool echo = false;
  };

 private:
  struct Steps {
    std::vector<Step> steps;
    std::size_t used = 0;
  };

  std::map<std::string, Steps, std::less<>> kinds_;
};

// The "echo" reply: each key of the request mapped to {"type", "value"}.
foundation::Bytes DescribeRequest(const xpc::ObjectRef& request);

}  // namespace quendle::agent

#endif  // QUENDLE_TESTS_AGENT_SCRIPT_H_
