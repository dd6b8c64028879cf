// What the agent does with one request: send "reply" as data or as a text,
// stay silent, or close the connection; optionally after a delay. Plain
// value.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_ANSWER_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_ANSWER_H_

#include <chrono>
#include <string>

#include "platform/foundation/value.h"

namespace quendle::agent {

struct Answer {
  enum class Kind { data, text, none, close };

  static Answer Data(foundation::Bytes bytes) {
    Answer answer;
    answer.bytes = std::move(bytes);
    return answer;
  }

  // `frame` as compact JSON data; a frame that cannot be written becomes
  // an error frame saying so.
  static Answer Json(const foundation::Value& frame);

  Kind kind = Kind::data;
  foundation::Bytes bytes;  // data
  std::string text;         // text
  std::chrono::milliseconds delay{0};
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_ANSWER_H_
