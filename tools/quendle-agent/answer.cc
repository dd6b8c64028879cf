#include "answer.h"

#include <string>

#include "job_store.h"
#include "platform/foundation/json_writer.h"
#include "platform/log/log.h"

namespace quendle::agent {

Answer Answer::Json(const foundation::Value& frame) {
  auto text = foundation::WriteJSON(frame);
  if (!text) {
    text = foundation::WriteJSON(ErrorFrame(
        "BRIDGE_PROTOCOL_ERROR", "reply could not be written", true));
  }
  return Data(foundation::Bytes(text->begin(), text->end()));
}

void SendReply(const xpc::ConnectionRef& connection,
               const xpc::ObjectRef& request, const Answer& answer) {
  xpc::ObjectRef reply = xpc::DictionaryCreateReply(request);
  xpc::DictionarySetData(reply, "reply", answer.bytes.data(),
                         answer.bytes.size());
  if (!xpc::ConnectionSendMessage(connection, reply)) {
    log::Log("reply of %{public}@ bytes could not be sent",
             {std::to_string(answer.bytes.size())});
  }
}

}  // namespace quendle::agent
