// Decodes the JSON text of one native message into plain values, the way a
// browser host hands a script's message over: ordinary JSON (not the strict
// bridge grammar), integers that fit in 64 bits stay integers, every other
// number is floating point, and duplicate members keep the last value.
//
// Text that is not valid UTF-8, holds a NUL byte, or nests deeper than
// kMaxNativeMessageDepth is refused, so that no later step has to recurse
// without bound. So is text whose values would take much more memory than
// the text itself (an array of a million zeros takes 56 MB as values): its
// decoded footprint, counted as it is built, may exceed the text's length by
// at most kMaxNativeMessageOverheadBytes. Pure function; any thread.
#ifndef QUENDLE_PLATFORM_HOST_NATIVE_MESSAGE_DECODER_H_
#define QUENDLE_PLATFORM_HOST_NATIVE_MESSAGE_DECODER_H_

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace quendle::host {

inline constexpr std::size_t kMaxNativeMessageDepth = 512;
inline constexpr std::size_t kMaxNativeMessageOverheadBytes = 16 << 20;

enum class NativeMessageError {
  kNotJSON,      // a syntax error, a NUL byte or a number out of range
  kInvalidUTF8,  // malformed UTF-8, also in a \u escape pair
  kTooDeep,      // arrays and objects nested too deeply
  kTooLarge,     // the values would take too much memory
};

// `footprint`, if given, receives the memory the value takes, roughly: each
// value, the room of each array, the bytes of texts too long for the
// small-string buffer, and a tree node and key for each member.
std::expected<foundation::Value, NativeMessageError> DecodeNativeMessage(
    std::string_view text, std::size_t* footprint = nullptr);

// The same, decoding the texts in the place of `text`, which is left with
// unspecified contents: a large message is not held twice while it is read.
std::expected<foundation::Value, NativeMessageError> DecodeNativeMessageInPlace(
    std::string& text, std::size_t* footprint = nullptr);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_NATIVE_MESSAGE_DECODER_H_
