// Checks one status frame of the updater agent ("pong", "progress",
// "check", "done" or "error") and rebuilds it as a new reply object that
// holds only the members known for its type, each one type-checked,
// range-checked or cleaned. A frame whose required members are missing or
// wrong is refused as a whole; nothing the agent sent is copied unchecked.
// Texts for people ("mirror", "message") are cleaned: control characters
// become spaces, the ends are trimmed of whitespace and newlines, and the
// text is cut to a number of extended grapheme clusters.
//
// Pure functions; any thread at the same time. The sets of stage and target
// names are built once, on first use, and then only read.
#ifndef QUENDLE_WIRE_NATIVE_FRAME_SANITIZER_H_
#define QUENDLE_WIRE_NATIVE_FRAME_SANITIZER_H_

#include <optional>
#include <string_view>

#include "json/strict_json_value.h"
#include "platform/foundation/value.h"

namespace quendle {

struct NativeFrameSanitizer {
  // The rebuilt frame, or nothing when it is refused.
  static std::optional<foundation::Dictionary> sanitize(
      const StrictJSONValue& frame);

  // 1 to 64 bytes, each A-Z, 0-9 or '_'.
  static bool isValidErrorCode(std::string_view code);
};

}  // namespace quendle

#endif  // QUENDLE_WIRE_NATIVE_FRAME_SANITIZER_H_
