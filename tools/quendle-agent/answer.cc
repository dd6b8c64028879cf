#include "answer.h"

#include "job_store.h"
#include "platform/foundation/json_writer.h"

namespace quendle::agent {

Answer Answer::Json(const foundation::Value& frame) {
  auto text = foundation::WriteJSON(frame);
  if (!text) {
    text = foundation::WriteJSON(ErrorFrame(
        "BRIDGE_PROTOCOL_ERROR", "reply could not be written", true));
  }
  return Data(foundation::Bytes(text->begin(), text->end()));
}

}  // namespace quendle::agent
