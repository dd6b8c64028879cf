// What the agent answers to one request: the bytes of its "reply" data, one
// JSON object. Plain value.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_ANSWER_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_ANSWER_H_

#include "platform/foundation/value.h"
#include "platform/xpc/xpc.h"

namespace quendle::agent {

struct Answer {
  static Answer Data(foundation::Bytes bytes) {
    Answer answer;
    answer.bytes = std::move(bytes);
    return answer;
  }

  // `frame` as compact JSON data; a frame that cannot be written becomes
  // an error frame saying so.
  static Answer Json(const foundation::Value& frame);

  foundation::Bytes bytes;
};

// Sends `answer` as the reply to `request` on `connection`: under "reply",
// as data. A reply that cannot be sent is logged; the client learns it
// from the frame head or the close.
void SendReply(const xpc::ConnectionRef& connection,
               const xpc::ObjectRef& request, const Answer& answer);

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_ANSWER_H_
