#include "platform/host/native_message_decoder.h"

#include <locale.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quendle::host {
namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

// Builds the value with an explicit stack: together with the reader's
// iterative mode nothing recurses, however deep the text nests.
class ValueBuilder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
 public:
  explicit ValueBuilder(std::size_t maxFootprint)
      : maxFootprint_(maxFootprint) {}

  bool Null() { return add(Value()); }
  bool Bool(bool b) { return add(Value(b)); }
  // Numbers arrive as their validated text: RapidJSON's own conversion of
  // some inputs (a zero with a large exponent) is undefined behaviour.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view digits(text, length);
    if (digits.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t integer = 0;
      auto [end, error] = std::from_chars(
          digits.data(), digits.data() + digits.size(), integer);
      if (error == std::errc() && end == digits.data() + digits.size()) {
        return add(Value(integer));
      }
    }
    // strtod rounds correctly; the "C" locale keeps its decimal point a dot
    // whatever locale the process has set.
    static const locale_t kCLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(digits);
    errno = 0;
    const double number = ::strtod_l(copy.c_str(), nullptr, kCLocale);
    if (errno == ERANGE && std::isinf(number)) {
      outOfRange_ = true;
      return false;
    }
    return add(Value(number));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!spend(TextBytes(length))) return false;
    return add(Value(std::string(text, length)));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!spend(kMemberNodeBytes + sizeof(std::string) + TextBytes(length))) {
      return false;
    }
    stack_.back().key.assign(text, length);
    return true;
  }
  bool StartObject() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(true); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool tooDeep() const { return tooDeep_; }
  bool tooLarge() const { return tooLarge_; }
  std::size_t footprint() const { return footprint_; }
  bool outOfRange() const { return outOfRange_; }
  Value take() { return std::move(root_); }

 private:
  // The links and colour of a std::map node, beside its key and value.
  static constexpr std::size_t kMemberNodeBytes = 4 * sizeof(void*);

  // Heap bytes of a text, beyond the std::string itself.
  static std::size_t TextBytes(std::size_t length) {
    return length < 16 ? 0 : length + 1;
  }

  bool spend(std::size_t bytes) {
    footprint_ += bytes;
    if (footprint_ > maxFootprint_) {
      tooLarge_ = true;
      return false;
    }
    return true;
  }

  struct Level {
    bool isArray = false;
    Array array;
    Dictionary dictionary;
    std::string key;
  };

  bool open(bool isArray) {
    if (stack_.size() >= kMaxNativeMessageDepth) {
      tooDeep_ = true;
      return false;
    }
    stack_.emplace_back().isArray = isArray;
    return true;
  }

  bool close() {
    Level& top = stack_.back();
    // The room an array has grown into but not filled is taken too.
    if (!spend((top.array.capacity() - top.array.size()) * sizeof(Value))) {
      return false;
    }
    Value done = top.isArray ? Value(std::move(top.array))
                             : Value(std::move(top.dictionary));
    stack_.pop_back();
    return add(std::move(done));
  }

  bool add(Value value) {
    if (!spend(sizeof(Value))) return false;
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Level& top = stack_.back();
    if (top.isArray) {
      top.array.push_back(std::move(value));
    } else {
      // As in JavaScript, a repeated member keeps its last value.
      top.dictionary.insert_or_assign(std::move(top.key), std::move(value));
      top.key.clear();
    }
    return true;
  }

  std::vector<Level> stack_;
  Value root_;
  const std::size_t maxFootprint_;
  std::size_t footprint_ = 0;
  bool tooDeep_ = false;
  bool tooLarge_ = false;
  bool outOfRange_ = false;
};

template <unsigned kExtraFlags, typename Stream>
std::expected<Value, NativeMessageError> Decode(Stream& stream,
                                                std::size_t textBytes,
                                                std::size_t* footprint) {
  ValueBuilder builder(textBytes + kMaxNativeMessageOverheadBytes);
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
      rapidjson::kParseNumbersAsStringsFlag | kExtraFlags;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result) {
    if (footprint != nullptr) *footprint = builder.footprint();
    return builder.take();
  }
  if (builder.tooDeep()) return std::unexpected(NativeMessageError::kTooDeep);
  if (builder.tooLarge()) return std::unexpected(NativeMessageError::kTooLarge);
  switch (result.Code()) {
    case rapidjson::kParseErrorStringInvalidEncoding:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return std::unexpected(NativeMessageError::kInvalidUTF8);
    default:
      return std::unexpected(NativeMessageError::kNotJSON);
  }
}

// The reader takes a NUL as the end of its input, which would let text with
// garbage after a NUL pass; JSON never holds a raw NUL anyway.
bool HoldsNul(std::string_view text) {
  return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

}  // namespace

std::expected<Value, NativeMessageError> DecodeNativeMessage(
    std::string_view text, std::size_t* footprint) {
  if (HoldsNul(text)) return std::unexpected(NativeMessageError::kNotJSON);
  rapidjson::MemoryStream stream(text.data(), text.size());
  return Decode<0>(stream, text.size(), footprint);
}

std::expected<Value, NativeMessageError> DecodeNativeMessageInPlace(
    std::string& text, std::size_t* footprint) {
  if (HoldsNul(text)) return std::unexpected(NativeMessageError::kNotJSON);
  // Ends at the NUL that std::string keeps after its last byte.
  rapidjson::InsituStringStream stream(text.data());
  return Decode<rapidjson::kParseInsituFlag>(stream, text.size(), footprint);
}

}  // namespace quendle::host
