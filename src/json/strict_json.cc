#include "json/strict_json.h"

#include <iterator>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "json/key_index.h"
#include "json/string_scan.h"
#include "platform/foundation/utf8.h"

namespace quendle {
namespace json_internal {

// One parse: a single forward pass with one position and one depth
// counter. Containers collect their elements on scratch stacks shared by
// the whole parse and move them into an exactly sized vector when they
// close, so every array and object costs one allocation.
class Parser {
 public:
  static constexpr int kMaxDepth = 32;

  Parser(const std::uint8_t* bytes, std::size_t size)
      : bytes_(bytes), size_(size) {}

  std::expected<StrictJSONValue, StrictJSONError> parseDocument() {
    StrictJSONValue value;
    if (!parseValue(value)) return std::unexpected(std::move(*error_));
    skipWhitespace();
    if (index_ < size_) {
      return std::unexpected(
          StrictJSONError(StrictJSONError::Kind::trailingData));
    }
    return value;
  }

 private:
  using Kind = StrictJSONError::Kind;
  using Member = StrictJSONObject::Member;

  bool fail(Kind kind) {
    error_.emplace(kind);
    return false;
  }
  bool fail(StrictJSONError error) {
    error_.emplace(std::move(error));
    return false;
  }

  static bool isWhitespace(std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
  }

  void skipWhitespace() {
    while (index_ < size_ && isWhitespace(bytes_[index_])) ++index_;
  }

  bool parseValue(StrictJSONValue& out) {
    // Before anything else, so that deep input fails the same way however
    // it continues.
    if (depth_ >= kMaxDepth) return fail(Kind::depthExceeded);
    skipWhitespace();
    if (index_ >= size_) return fail(Kind::truncated);
    const std::uint8_t byte = bytes_[index_];
    switch (byte) {
      case '[':
        return parseArray(out);
      case '{':
        return parseObject(out);
      case '"':
        return parseString(out.storage_.emplace<std::string>());
      case 't':
        if (!expectLiteral("true")) return false;
        out.storage_.emplace<bool>(true);
        return true;
      case 'f':
        if (!expectLiteral("false")) return false;
        out.storage_.emplace<bool>(false);
        return true;
      case 'n':
        if (!expectLiteral("null")) return false;
        out.storage_.emplace<StrictJSONValue::Null>();
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parseInteger(out);
      default:
        return fail(StrictJSONError::unexpectedCharacter(byte));
    }
  }

  bool parseArray(StrictJSONValue& out) {
    ++index_;
    ++depth_;
    skipWhitespace();
    if (index_ < size_ && bytes_[index_] == ']') {
      ++index_;
      --depth_;
      out.storage_.emplace<StrictJSONValue::Array>();
      return true;
    }
    const std::size_t start = values_.size();
    for (;;) {
      StrictJSONValue element;
      if (!parseValue(element)) return false;
      values_.push_back(std::move(element));
      skipWhitespace();
      if (index_ >= size_) return fail(Kind::truncated);
      const std::uint8_t byte = bytes_[index_];
      if (byte == ',') {
        ++index_;
        continue;
      }
      if (byte != ']') return fail(StrictJSONError::unexpectedCharacter(byte));
      ++index_;
      --depth_;
      const auto first = values_.begin() + static_cast<std::ptrdiff_t>(start);
      out.storage_.emplace<StrictJSONValue::Array>(
          std::make_move_iterator(first),
          std::make_move_iterator(values_.end()));
      values_.erase(first, values_.end());
      return true;
    }
  }

  bool parseObject(StrictJSONValue& out) {
    ++index_;
    ++depth_;
    skipWhitespace();
    if (index_ < size_ && bytes_[index_] == '}') {
      ++index_;
      --depth_;
      out.storage_.emplace<StrictJSONObject>();
      return true;
    }
    const std::size_t start = members_.size();
    const std::size_t normalizedStart = normalizedKeys_.size();
    KeyIndex& index = indexes_[depth_ - 1];
    index.clear();
    for (;;) {
      skipWhitespace();
      // A key that is missing or not a string is reported as the end of
      // the text: the object cannot be completed from here.
      if (index_ >= size_ || bytes_[index_] != '"') {
        return fail(Kind::truncated);
      }
      std::string key;
      if (!parseString(key)) return false;
      const std::size_t position = members_.size() - start;
      std::optional<std::string> normalized = NormalizedKeyIfDifferent(key);
      const std::string_view nfc =
          normalized ? std::string_view(*normalized) : std::string_view(key);
      if (findKey(nfc, start, normalizedStart, index, position) != kNotFound) {
        return fail(StrictJSONError::duplicateKey(std::move(key)));
      }
      if (position >= kLinearLimit) {
        if (index.empty()) {
          for (std::size_t p = 0; p < position; ++p) {
            index.add(HashKey(keyAt(start, normalizedStart, p)), p);
          }
        }
        index.add(HashKey(nfc), position);
      }
      if (normalized) {
        normalizedKeys_.emplace_back(position, std::move(*normalized));
      }
      members_.emplace_back(std::piecewise_construct,
                            std::forward_as_tuple(std::move(key)),
                            std::forward_as_tuple());

      skipWhitespace();
      if (index_ >= size_ || bytes_[index_] != ':') {
        return fail(Kind::truncated);
      }
      ++index_;
      StrictJSONValue value;
      if (!parseValue(value)) return false;
      members_[start + position].second = std::move(value);

      skipWhitespace();
      if (index_ >= size_) return fail(Kind::truncated);
      const std::uint8_t byte = bytes_[index_];
      if (byte == ',') {
        ++index_;
        skipWhitespace();
        if (index_ >= size_) return fail(Kind::truncated);
        continue;
      }
      if (byte != '}') return fail(StrictJSONError::unexpectedCharacter(byte));
      ++index_;
      --depth_;
      out.storage_.emplace<StrictJSONObject>(
          closeObject(start, normalizedStart, index));
      return true;
    }
  }

  std::string_view keyAt(std::size_t start, std::size_t normalizedStart,
                         std::size_t position) const {
    return NormalizedKeyAt(
        members_, start,
        normalizedKeys_.begin() + static_cast<std::ptrdiff_t>(normalizedStart),
        normalizedKeys_.end(), position);
  }

  std::size_t findKey(std::string_view nfc, std::size_t start,
                      std::size_t normalizedStart, const KeyIndex& index,
                      std::size_t count) const {
    if (!index.empty()) {
      return index.find(nfc, HashKey(nfc), [&](std::size_t p) {
        return keyAt(start, normalizedStart, p);
      });
    }
    for (std::size_t p = 0; p < count; ++p) {
      if (keyAt(start, normalizedStart, p) == nfc) return p;
    }
    return kNotFound;
  }

  StrictJSONObject closeObject(std::size_t start, std::size_t normalizedStart,
                               KeyIndex& index) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(start);
    std::vector<Member> members(std::make_move_iterator(first),
                                std::make_move_iterator(members_.end()));
    members_.erase(first, members_.end());
    std::unique_ptr<ObjectLookup> lookup;
    const auto normalizedFirst =
        normalizedKeys_.begin() + static_cast<std::ptrdiff_t>(normalizedStart);
    if (normalizedFirst != normalizedKeys_.end() || !index.empty()) {
      lookup = std::make_unique<ObjectLookup>();
      lookup->normalizedKeys.assign(
          std::make_move_iterator(normalizedFirst),
          std::make_move_iterator(normalizedKeys_.end()));
      normalizedKeys_.erase(normalizedFirst, normalizedKeys_.end());
      lookup->index = std::move(index);
      index.clear();
    }
    return StrictJSONObject(std::move(members), std::move(lookup));
  }

  // Called with index_ on the opening quote.
  bool parseString(std::string& out) {
    if (index_ >= size_ || bytes_[index_] != '"') return fail(Kind::truncated);
    ++index_;
    if (index_ >= size_) return fail(Kind::truncated);
    std::size_t run = index_;
    std::size_t i = index_;
    for (;;) {
      i = FindEndOfPlainRun(bytes_, i, size_);
      if (i >= size_) return fail(Kind::truncated);
      const std::uint8_t byte = bytes_[i];
      if (byte == '"') {
        appendRun(run, i, out);
        index_ = i + 1;
        return true;
      }
      if (byte != '\\') return fail(Kind::invalidEscape);
      appendRun(run, i, out);
      std::size_t next;
      if (!parseEscape(i, out, next)) return false;
      if (next >= size_) return fail(Kind::truncated);
      i = run = next;
    }
  }

  // The buffer was checked as UTF-8 up front and runs end only at ASCII
  // bytes, so a run always decodes; it is appended as it stands.
  void appendRun(std::size_t begin, std::size_t end, std::string& out) const {
    out.append(reinterpret_cast<const char*>(bytes_) + begin, end - begin);
  }

  // The escape whose backslash is at `p`; `next` is where scanning goes on.
  bool parseEscape(std::size_t p, std::string& out, std::size_t& next) {
    if (p + 1 >= size_) return fail(Kind::truncated);
    char simple;
    switch (bytes_[p + 1]) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        return parseUnicodeEscape(p, out, next);
      default:
        return fail(Kind::invalidEscape);
    }
    out.push_back(simple);
    next = p + 2;
    return true;
  }

  bool parseUnicodeEscape(std::size_t p, std::string& out, std::size_t& next) {
    std::uint32_t high;
    if (!readHex4(p + 1, high)) return false;
    if (high >= 0xDC00 && high <= 0xDFFF) return fail(Kind::loneSurrogate);
    if (high < 0xD800 || high > 0xDBFF) {
      appendScalar(high, out);
      next = p + 6;
      return true;
    }
    if (p + 7 >= size_ || bytes_[p + 6] != '\\' || bytes_[p + 7] != 'u') {
      return fail(Kind::loneSurrogate);
    }
    std::uint32_t low;
    if (!readHex4(p + 7, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(Kind::loneSurrogate);
    appendScalar(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), out);
    next = p + 12;
    return true;
  }

  // The four hexadecimal digits after position `i`.
  bool readHex4(std::size_t i, std::uint32_t& value) {
    value = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      if (i + k >= size_) return fail(Kind::truncated);
      const std::uint8_t byte = bytes_[i + k];
      std::uint32_t digit;
      if (byte >= '0' && byte <= '9') {
        digit = byte - '0';
      } else if (byte >= 'a' && byte <= 'f') {
        digit = byte - 'a' + 10;
      } else if (byte >= 'A' && byte <= 'F') {
        digit = byte - 'A' + 10;
      } else {
        return fail(Kind::invalidUnicodeEscape);
      }
      value = value << 4 | digit;
    }
    return true;
  }

  static void appendScalar(std::uint32_t scalar, std::string& out) {
    if (scalar < 0x80) {
      out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
      const char encoded[] = {static_cast<char>(0xC0 | scalar >> 6),
                              static_cast<char>(0x80 | (scalar & 0x3F))};
      out.append(encoded, 2);
    } else if (scalar < 0x10000) {
      const char encoded[] = {static_cast<char>(0xE0 | scalar >> 12),
                              static_cast<char>(0x80 | (scalar >> 6 & 0x3F)),
                              static_cast<char>(0x80 | (scalar & 0x3F))};
      out.append(encoded, 3);
    } else {
      const char encoded[] = {static_cast<char>(0xF0 | scalar >> 18),
                              static_cast<char>(0x80 | (scalar >> 12 & 0x3F)),
                              static_cast<char>(0x80 | (scalar >> 6 & 0x3F)),
                              static_cast<char>(0x80 | (scalar & 0x3F))};
      out.append(encoded, 4);
    }
  }

  bool expectLiteral(std::string_view word) {
    if (size_ - index_ < word.size()) return fail(Kind::truncated);
    if (std::string_view(reinterpret_cast<const char*>(bytes_) + index_,
                         word.size()) != word) {
      // The word's first letter, which is what chose the word.
      return fail(StrictJSONError::unexpectedCharacter(bytes_[index_]));
    }
    index_ += word.size();
    return true;
  }

  static bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

  bool parseInteger(StrictJSONValue& out) {
    const bool negative = bytes_[index_] == '-';
    if (negative) {
      ++index_;
      if (index_ >= size_) return fail(Kind::truncated);
    }
    const std::size_t digits = index_;
    const std::uint8_t first = bytes_[index_];
    if (first == '0') {
      ++index_;
    } else if (first >= '1' && first <= '9') {
      while (index_ < size_ && isDigit(bytes_[index_])) ++index_;
    } else {
      return fail(Kind::invalidNumber);
    }
    if (index_ < size_) {
      const std::uint8_t next = bytes_[index_];
      if (next == '.' || next == 'e' || next == 'E') {
        return fail(Kind::invalidNumber);
      }
    }
    // No leading zeros, so more than 19 digits is out of range; 19 digits
    // always fit an unsigned 64-bit accumulator.
    if (index_ - digits > 19) return fail(Kind::invalidNumber);
    std::uint64_t magnitude = 0;
    for (std::size_t i = digits; i < index_; ++i) {
      magnitude = magnitude * 10 + (bytes_[i] - '0');
    }
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return fail(Kind::invalidNumber);
    out.storage_.emplace<std::int64_t>(
        static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude));
    return true;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t index_ = 0;
  int depth_ = 0;
  std::optional<StrictJSONError> error_;

  std::vector<StrictJSONValue> values_;
  std::vector<Member> members_;
  std::vector<std::pair<std::size_t, std::string>> normalizedKeys_;
  // One per open object, reused by the objects that follow at that depth.
  KeyIndex indexes_[kMaxDepth];
};

}  // namespace json_internal

std::expected<StrictJSONValue, StrictJSONError> StrictJSON::parse(
    std::span<const std::uint8_t> bytes) {
  if (!foundation::IsValidUTF8(bytes.data(), bytes.size())) {
    return std::unexpected(StrictJSONError(StrictJSONError::Kind::invalidUTF8));
  }
  return json_internal::Parser(bytes.data(), bytes.size()).parseDocument();
}

std::expected<StrictJSONValue, StrictJSONError> StrictJSON::parse(
    std::string_view text) {
  return parse(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<foundation::Dictionary, StrictJSONError> StrictJSON::object(
    std::span<const std::uint8_t> from) {
  auto value = parse(from);
  if (!value) return std::unexpected(std::move(value.error()));
  const StrictJSONObject* members = value->objectValue();
  if (members == nullptr) {
    return std::unexpected(
        StrictJSONError(StrictJSONError::Kind::expectedObject));
  }
  foundation::Dictionary dictionary;
  for (const auto& [key, member] : *members) {
    dictionary.emplace(key, member.foundationObject());
  }
  return dictionary;
}

}  // namespace quendle
