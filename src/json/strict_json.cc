#include "json/strict_json.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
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
// counter.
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
    // Compact text has none: one comparison settles the common case.
    while (index_ < size_ && bytes_[index_] <= ' ' &&
           isWhitespace(bytes_[index_])) {
      ++index_;
    }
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

  // Containers are built in place, in the vector they end up in: a
  // container's vector changes only while its own elements are read, so a
  // reference to its last element stays valid while that element's nested
  // values are parsed. Each vector is sized up front by the count its
  // previous sibling at the same depth had, which for records of one shape
  // makes one exact allocation and moves nothing.
  bool parseArray(StrictJSONValue& out) {
    ++index_;
    ++depth_;
    skipWhitespace();
    auto& elements = out.storage_.emplace<StrictJSONValue::Array>();
    if (index_ < size_ && bytes_[index_] == ']') {
      ++index_;
      --depth_;
      return true;
    }
    Level& level = levels_[depth_ - 1];
    elements.reserve(level.lastElements);
    for (;;) {
      if (!parseValue(elements.emplace_back())) return false;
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
      level.lastElements = Guess(elements);
      return true;
    }
  }

  bool parseObject(StrictJSONValue& out) {
    ++index_;
    ++depth_;
    skipWhitespace();
    StrictJSONObject& object = out.storage_.emplace<StrictJSONObject>();
    if (index_ < size_ && bytes_[index_] == '}') {
      ++index_;
      --depth_;
      return true;
    }
    Level& level = levels_[depth_ - 1];
    std::vector<Member>& members = object.members_;
    members.reserve(level.lastMembers);
    level.normalizedKeys.clear();
    level.index.clear();
    for (;;) {
      skipWhitespace();
      // A key that is missing or not a string is reported as the end of
      // the text: the object cannot be completed from here.
      if (index_ >= size_ || bytes_[index_] != '"') {
        return fail(Kind::truncated);
      }
      Member& member = members.emplace_back();
      if (!parseString(member.first)) return false;
      if (!addKey(level, members)) return false;

      skipWhitespace();
      if (index_ >= size_ || bytes_[index_] != ':') {
        return fail(Kind::truncated);
      }
      ++index_;
      if (!parseValue(member.second)) return false;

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
      level.lastMembers = Guess(members);
      if (!level.normalizedKeys.empty() || !level.index.empty()) {
        object.lookup_ = std::make_unique<ObjectLookup>();
        object.lookup_->normalizedKeys = std::move(level.normalizedKeys);
        object.lookup_->index = std::move(level.index);
        level.normalizedKeys.clear();
        level.index.clear();
      }
      return true;
    }
  }

  // Records the size of a finished container as the guess for its next
  // sibling. A guess that was much too large is given back at once, so a
  // large container followed by many small ones cannot multiply memory.
  template <typename Vector>
  static std::size_t Guess(Vector& elements) {
    const std::size_t size = elements.size();
    if (elements.capacity() - size > 4 &&
        elements.capacity() > size + size / 2) {
      elements.shrink_to_fit();
    }
    return std::min(size, kLargestGuess);
  }
  static constexpr std::size_t kLargestGuess = 256;

  // What the container open at one depth keeps beside its vector.
  struct Level {
    // Sizes of the previous array and object at this depth; a guess for
    // the first ones.
    std::size_t lastElements = 8;
    std::size_t lastMembers = 8;
    std::vector<std::pair<std::size_t, std::string>> normalizedKeys;
    KeyIndex index;
  };

  static std::string_view keyAt(const Level& level,
                                const std::vector<Member>& members,
                                std::size_t position) {
    return NormalizedKeyAt(members, 0, level.normalizedKeys.begin(),
                           level.normalizedKeys.end(), position);
  }

  // Registers the key just read, the last of `members`, unless an
  // equivalent key came before it.
  bool addKey(Level& level, const std::vector<Member>& members) {
    const std::size_t position = members.size() - 1;
    const std::string& key = members[position].first;
    if (position < kLinearLimit && level.normalizedKeys.empty() &&
        IsASCIIKey(key)) {
      // A small object whose keys are all their own NFC form so far.
      for (std::size_t p = 0; p < position; ++p) {
        if (SameText(members[p].first, key)) {
          return fail(StrictJSONError::duplicateKey(key));
        }
      }
      return true;
    }
    return addKeySlowly(level, members);
  }

  __attribute__((noinline)) bool addKeySlowly(
      Level& level, const std::vector<Member>& members) {
    const std::size_t position = members.size() - 1;
    const std::string& key = members[position].first;
    std::optional<std::string> normalized;
    if (!IsASCIIKey(key)) normalized = NormalizedNonASCIIKeyIfDifferent(key);
    const std::string_view nfc =
        normalized ? std::string_view(*normalized) : std::string_view(key);
    bool duplicate = false;
    if (!level.index.empty()) {
      duplicate = level.index.find(nfc, HashKey(nfc), [&](std::size_t p) {
        return keyAt(level, members, p);
      }) != kNotFound;
    } else if (level.normalizedKeys.empty()) {
      // Every key so far is its own NFC form.
      for (std::size_t p = 0; p < position && !duplicate; ++p) {
        duplicate = SameText(members[p].first, nfc);
      }
    } else {
      for (std::size_t p = 0; p < position && !duplicate; ++p) {
        duplicate = keyAt(level, members, p) == nfc;
      }
    }
    if (duplicate) return fail(StrictJSONError::duplicateKey(key));
    if (position >= kLinearLimit) {
      if (level.index.empty()) {
        for (std::size_t p = 0; p < position; ++p) {
          level.index.add(HashKey(keyAt(level, members, p)), p);
        }
      }
      level.index.add(HashKey(nfc), position);
    }
    if (normalized) {
      level.normalizedKeys.emplace_back(position, std::move(*normalized));
    }
    return true;
  }

  // Keys of one object mostly differ in length or first byte already.
  static bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           (a.empty() || (a[0] == b[0] && a.compare(b) == 0));
  }

  // Called with index_ on the opening quote.
  bool parseString(std::string& out) {
    if (index_ >= size_ || bytes_[index_] != '"') return fail(Kind::truncated);
    ++index_;
    if (index_ >= size_) return fail(Kind::truncated);
    std::size_t i = FindEndOfPlainRun(bytes_, index_, size_);
    if (i < size_ && bytes_[i] == '"') {
      // No escapes: one run, copied once at its final size. The buffer
      // was checked as UTF-8 up front and runs end only at ASCII bytes,
      // so every run decodes as it stands.
      out.assign(reinterpret_cast<const char*>(bytes_) + index_, i - index_);
      index_ = i + 1;
      return true;
    }
    return parseStringWithEscapes(i, out);
  }

  // The rest of a string from `i`, the first byte that ends its first run.
  // Kept out of line so that the plain case above stays small. Decoding
  // never lengthens text (an escape is at least as long as what it
  // stands for), so the string fits the rest of the input, and one buffer
  // of the input's size, plus room for the last vector store, serves every
  // string of the parse.
  __attribute__((noinline)) bool parseStringWithEscapes(std::size_t i,
                                                        std::string& out) {
    if (unescaped_ == nullptr) {
      unescaped_ = std::make_unique_for_overwrite<char[]>(size_ + 16);
    }
    char* const start = unescaped_.get();
    char* w = start;
    std::memcpy(w, bytes_ + index_, i - index_);
    w += i - index_;
    for (;;) {
      if (i >= size_) return fail(Kind::truncated);
      const std::uint8_t byte = bytes_[i];
      if (byte == '"') {
        out.assign(start, static_cast<std::size_t>(w - start));
        index_ = i + 1;
        return true;
      }
      if (byte != '\\') return fail(Kind::invalidEscape);
      std::size_t next;
      if (!parseEscape(i, w, next)) return false;
      if (next >= size_) return fail(Kind::truncated);
      i = CopyPlainRun(bytes_, next, size_, w);
    }
  }

  // The escape whose backslash is at `p`, decoded at `w`; `next` is where
  // scanning goes on.
  bool parseEscape(std::size_t p, char*& w, std::size_t& next) {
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
        return parseUnicodeEscape(p, w, next);
      default:
        return fail(Kind::invalidEscape);
    }
    *w++ = simple;
    next = p + 2;
    return true;
  }

  bool parseUnicodeEscape(std::size_t p, char*& w, std::size_t& next) {
    std::uint32_t high;
    if (!readHex4(p + 1, high)) return false;
    if (high >= 0xDC00 && high <= 0xDFFF) return fail(Kind::loneSurrogate);
    if (high < 0xD800 || high > 0xDBFF) {
      w = EncodeScalar(high, w);
      next = p + 6;
      return true;
    }
    if (p + 7 >= size_ || bytes_[p + 6] != '\\' || bytes_[p + 7] != 'u') {
      return fail(Kind::loneSurrogate);
    }
    std::uint32_t low;
    if (!readHex4(p + 7, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(Kind::loneSurrogate);
    w = EncodeScalar(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), w);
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

  // Writes the UTF-8 form of a scalar at `w`; returns the end.
  static char* EncodeScalar(std::uint32_t scalar, char* w) {
    if (scalar < 0x80) {
      *w++ = static_cast<char>(scalar);
    } else if (scalar < 0x800) {
      *w++ = static_cast<char>(0xC0 | scalar >> 6);
      *w++ = static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
      *w++ = static_cast<char>(0xE0 | scalar >> 12);
      *w++ = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
      *w++ = static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | scalar >> 18);
      *w++ = static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
      *w++ = static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
      *w++ = static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return w;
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
    // Accumulates while scanning; wraps harmlessly past 19 digits, which
    // are refused below before the value is used.
    std::uint64_t magnitude = 0;
    if (first == '0') {
      ++index_;
    } else if (first >= '1' && first <= '9') {
      while (index_ < size_ && isDigit(bytes_[index_])) {
        magnitude = magnitude * 10 + (bytes_[index_] - '0');
        ++index_;
      }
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

  Level levels_[kMaxDepth];
  // Strings with escapes are decoded here, then copied out at their size.
  std::unique_ptr<char[]> unescaped_;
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
