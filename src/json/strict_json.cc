#include "json/strict_json.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "json/key_index.h"
#include "json/string_scan.h"
#include "platform/foundation/utf8.h"

namespace quendle {
namespace json_internal {

// A stack of values under construction, reused by every container of one
// parse. Its elements are never destroyed: everything they hold belongs to
// the parse's arena, and a slot that has been moved from holds nothing.
template <typename T>
class ScratchStack {
 public:
  ScratchStack() = default;
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;
  ~ScratchStack() { ::operator delete(data_); }

  std::size_t size() const { return size_; }
  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }

  // A new default value on top; references to elements last until the
  // next push.
  T& push() {
    if (size_ == capacity_) [[unlikely]]
      grow();
    return *new (data_ + size_++) T();
  }
  // Drops the elements from `size` up, which have been moved from.
  void truncate(std::size_t size) { size_ = size; }
  // Empties the stack; gives its memory back when it has grown large.
  void reset() {
    size_ = 0;
    if (capacity_ > kLargestKept) {
      ::operator delete(std::exchange(data_, nullptr));
      capacity_ = 0;
    }
  }

 private:
  __attribute__((noinline)) void grow() {
    const std::size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
    for (std::size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
    }
    ::operator delete(data_);
    data_ = fresh;
    capacity_ = capacity;
  }

  static constexpr std::size_t kLargestKept = 4096;

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The scratch stacks of a thread, kept from one parse to the next: values
// (the top one, array elements and member values alike) and keys.
struct Scratch {
  ScratchStack<StrictJSONValue> values;
  ScratchStack<std::string_view> keys;
  bool inUse = false;
};
thread_local Scratch threadScratch;

// One parse: a single forward pass with one position and one depth
// counter. Every value is built in one arena, which the finished document
// takes over; containers gather their elements on scratch stacks and are
// allocated once, at their final size, when they close.
class Parser {
 public:
  static constexpr int kMaxDepth = 32;

  Parser(const std::uint8_t* bytes, std::size_t size)
      : bytes_(bytes),
        size_(size),
        scratch_(threadScratch.inUse ? ownScratch_ : threadScratch),
        values_(scratch_.values),
        keys_(scratch_.keys) {
    scratch_.inUse = true;
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // A failed parse releases everything it built, at once.
  ~Parser() {
    if (arena_ != nullptr) arena_->unref();
    values_.reset();
    keys_.reset();
    scratch_.inUse = false;
  }

  std::expected<StrictJSONValue, StrictJSONError> parseDocument() {
    values_.push();
    if (!parseValue(0)) return std::unexpected(std::move(*error_));
    skipWhitespace();
    if (index_ < size_) {
      return std::unexpected(
          StrictJSONError(StrictJSONError::Kind::trailingData));
    }
    // Without an arena the value holds nothing beyond itself.
    if (arena_ == nullptr) return std::move(values_[0]);
    auto* document = new (arena_->allocate(sizeof(Document)))
        Document{std::move(values_[0]), arena_};
    arena_ = nullptr;
    return StrictJSONValue(Kind::document, true, {.document = document});
  }

 private:
  using Error = StrictJSONError::Kind;
  using Kind = StrictJSONValue::Kind;
  using Member = StrictJSONObject::Member;
  using Array = StrictJSONValue::Array;

  // The value slots are named by position, since the stack may move while
  // a nested value is read. A slot holds null until its value is set.
  void set(std::size_t slot, Kind kind, StrictJSONValue::Payload payload) {
    StrictJSONValue& value = values_[slot];
    value.kind_ = kind;
    value.payload_ = payload;
  }

  // Where values of the arena are built.
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    return new (arena().allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }

  // Every empty container of every document.
  static const StrictJSONObject* EmptyObject() {
    static const StrictJSONObject* const empty = new StrictJSONObject();
    return empty;
  }
  static const Array* EmptyArray() {
    static const Array* const empty = new Array();
    return empty;
  }

  Arena& arena() {
    if (arena_ == nullptr) [[unlikely]] {
      // Parsed values take about eight times the bytes of their text.
      arena_ = Arena::create(std::min<std::size_t>(size_, 1 << 20) * 8);
    }
    return *arena_;
  }

  static void FreeText(void* p) { ::operator delete(p); }
  static void DeleteLookup(void* p) { delete static_cast<ObjectLookup*>(p); }

  bool fail(Error kind) {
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

  bool parseValue(std::size_t slot) {
    // Before anything else, so that deep input fails the same way however
    // it continues.
    if (depth_ >= kMaxDepth) return fail(Error::depthExceeded);
    skipWhitespace();
    if (index_ >= size_) return fail(Error::truncated);
    const std::uint8_t byte = bytes_[index_];
    switch (byte) {
      case '[':
        return parseArray(slot);
      case '{':
        return parseObject(slot);
      case '"': {
        std::string_view text;
        bool ascii;
        if (!scanString(text, ascii)) return false;
        std::string* string = make<std::string>();
        fill(*string, text);
        set(slot, Kind::string, {.string = string});
        return true;
      }
      case 't':
        if (!expectLiteral("true")) return false;
        set(slot, Kind::boolean, {.boolean = true});
        return true;
      case 'f':
        if (!expectLiteral("false")) return false;
        set(slot, Kind::boolean, {.boolean = false});
        return true;
      case 'n':
        // The slot holds null already.
        return expectLiteral("null");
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
        return parseInteger(slot);
      default:
        return fail(StrictJSONError::unexpectedCharacter(byte));
    }
  }

  bool parseArray(std::size_t slot) {
    ++index_;
    ++depth_;
    skipWhitespace();
    if (index_ < size_ && bytes_[index_] == ']') {
      ++index_;
      --depth_;
      set(slot, Kind::array, {.array = EmptyArray()});
      return true;
    }
    const std::size_t base = values_.size();
    for (;;) {
      const std::size_t element = values_.size();
      values_.push();
      if (!parseValue(element)) return false;
      skipWhitespace();
      if (index_ >= size_) return fail(Error::truncated);
      const std::uint8_t byte = bytes_[index_];
      if (byte == ',') {
        ++index_;
        continue;
      }
      if (byte != ']') return fail(StrictJSONError::unexpectedCharacter(byte));
      ++index_;
      --depth_;
      const std::size_t count = values_.size() - base;
      StrictJSONValue* from = values_.data() + base;
      Array* elements = make<Array>(std::make_move_iterator(from),
                                    std::make_move_iterator(from + count),
                                    ArenaAllocator<StrictJSONValue>(&arena()));
      values_.truncate(base);
      set(slot, Kind::array, {.array = elements});
      return true;
    }
  }

  bool parseObject(std::size_t slot) {
    ++index_;
    ++depth_;
    skipWhitespace();
    if (index_ < size_ && bytes_[index_] == '}') {
      ++index_;
      --depth_;
      set(slot, Kind::object, {.object = EmptyObject()});
      return true;
    }
    Level& level = levels_[depth_ - 1];
    level.normalizedKeys.clear();
    level.index.clear();
    const std::size_t keyBase = keys_.size();
    const std::size_t valueBase = values_.size();
    // Whitespace before each key has been skipped: after the brace, and
    // after each comma.
    for (;;) {
      // A key that is missing or not a string is reported as the end of
      // the text: the object cannot be completed from here.
      if (index_ >= size_ || bytes_[index_] != '"') {
        return fail(Error::truncated);
      }
      const std::size_t position = keys_.size() - keyBase;
      std::string_view& key = keys_.push();
      bool ascii;
      if (!scanString(key, ascii)) return false;
      if (key.data() == unescaped_.get()) [[unlikely]] {
        // Decoded keys are kept until their object is built.
        char* copy = static_cast<char*>(arena().allocate(key.size()));
        std::memcpy(copy, key.data(), key.size());
        key = std::string_view(copy, key.size());
      }
      if (!addKey(level, keys_.data() + keyBase, position, ascii)) {
        return false;
      }

      skipWhitespace();
      if (index_ >= size_ || bytes_[index_] != ':') {
        return fail(Error::truncated);
      }
      ++index_;
      const std::size_t value = values_.size();
      values_.push();
      if (!parseValue(value)) return false;

      skipWhitespace();
      if (index_ >= size_) return fail(Error::truncated);
      const std::uint8_t byte = bytes_[index_];
      if (byte == ',') {
        ++index_;
        skipWhitespace();
        if (index_ >= size_) return fail(Error::truncated);
        continue;
      }
      if (byte != '}') return fail(StrictJSONError::unexpectedCharacter(byte));
      ++index_;
      --depth_;
      const std::size_t count = keys_.size() - keyBase;
      StrictJSONObject* object = make<StrictJSONObject>();
      object->members_ =
          StrictJSONObject::Members(ArenaAllocator<Member>(&arena()));
      object->members_.reserve(count);
      const std::string_view* keys = keys_.data() + keyBase;
      StrictJSONValue* values = values_.data() + valueBase;
      for (std::size_t i = 0; i < count; ++i) {
        Member& member = object->members_.emplace_back(
            std::piecewise_construct, std::forward_as_tuple(),
            std::forward_as_tuple(std::move(values[i])));
        fill(member.first, keys[i]);
      }
      keys_.truncate(keyBase);
      values_.truncate(valueBase);
      if (!level.normalizedKeys.empty() || !level.index.empty()) {
        auto lookup = std::make_unique<ObjectLookup>();
        lookup->normalizedKeys = std::move(level.normalizedKeys);
        lookup->index = std::move(level.index);
        level.normalizedKeys.clear();
        level.index.clear();
        arena().adopt(&DeleteLookup, lookup.get());
        object->lookup_ = std::move(lookup);
      }
      set(slot, Kind::object, {.object = object});
      return true;
    }
  }

  // What the object open at one depth keeps beside its members.
  struct Level {
    std::vector<std::pair<std::size_t, std::string>> normalizedKeys;
    KeyIndex index;
  };

  static std::string_view keyAt(const Level& level,
                                const std::string_view* keys,
                                std::size_t position) {
    return NormalizedKeyAt(level.normalizedKeys.begin(),
                           level.normalizedKeys.end(), position,
                           keys[position]);
  }

  // Registers the key just read, keys[position], unless an equivalent key
  // came before it. `ascii` tells whether the key is all ASCII.
  bool addKey(Level& level, const std::string_view* keys, std::size_t position,
              bool ascii) {
    const std::string_view key = keys[position];
    if (position < kLinearLimit && level.normalizedKeys.empty() && ascii) {
      // A small object whose keys are all their own NFC form so far.
      for (std::size_t p = 0; p < position; ++p) {
        if (SameText(keys[p], key)) {
          return fail(StrictJSONError::duplicateKey(std::string(key)));
        }
      }
      return true;
    }
    return addKeySlowly(level, keys, position, ascii);
  }

  __attribute__((noinline)) bool addKeySlowly(Level& level,
                                              const std::string_view* keys,
                                              std::size_t position,
                                              bool ascii) {
    const std::string_view key = keys[position];
    std::optional<std::string> normalized;
    if (!ascii) normalized = NormalizedNonASCIIKeyIfDifferent(key);
    const std::string_view nfc =
        normalized ? std::string_view(*normalized) : std::string_view(key);
    bool duplicate = false;
    if (!level.index.empty()) {
      duplicate = level.index.find(nfc, HashKey(nfc), [&](std::size_t p) {
        return keyAt(level, keys, p);
      }) != kNotFound;
    } else if (level.normalizedKeys.empty()) {
      // Every key so far is its own NFC form.
      for (std::size_t p = 0; p < position && !duplicate; ++p) {
        duplicate = SameText(keys[p], nfc);
      }
    } else {
      for (std::size_t p = 0; p < position && !duplicate; ++p) {
        duplicate = keyAt(level, keys, p) == nfc;
      }
    }
    if (duplicate) return fail(StrictJSONError::duplicateKey(std::string(key)));
    if (position >= kLinearLimit) {
      if (level.index.empty()) {
        for (std::size_t p = 0; p < position; ++p) {
          level.index.add(HashKey(keyAt(level, keys, p)), p);
        }
      }
      level.index.add(HashKey(nfc), position);
    }
    if (normalized) {
      level.normalizedKeys.emplace_back(position, std::move(*normalized));
    }
    return true;
  }

  // Keys of one object mostly differ in length already.
  static bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
  }

  // Called with index_ on the opening quote. `text` is the decoded text:
  // in the input when the string has no escapes (the buffer was checked as
  // UTF-8 up front and runs end only at ASCII bytes, so every run decodes
  // as it stands), else in the decoding buffer until the next string with
  // escapes. `ascii` tells whether the text is all ASCII.
  bool scanString(std::string_view& text, bool& ascii) {
    if (index_ >= size_ || bytes_[index_] != '"') return fail(Error::truncated);
    ++index_;
    if (index_ >= size_) return fail(Error::truncated);
    const std::size_t i = FindEndOfPlainRun(bytes_, index_, size_, ascii);
    if (i < size_ && bytes_[i] == '"') [[likely]] {
      text = std::string_view(reinterpret_cast<const char*>(bytes_) + index_,
                              i - index_);
      index_ = i + 1;
      return true;
    }
    if (!parseStringWithEscapes(i, text)) return false;
    ascii = IsASCIIKey(text);
    return true;
  }

  // Fills an empty string with `text`, copied once at its final size. A
  // text longer than an empty string holds in itself gets a heap block,
  // which the arena frees: a string keeps its block when it is moved, and
  // std::allocator takes it from ::operator new.
  void fill(std::string& out, std::string_view text) {
    const std::size_t length = text.size();
    const char* from = text.data();
    // Not constexpr: a string made at compile time may hold nothing in
    // itself (libc++), while this folds to the run-time capacity.
    const bool inside = length <= std::string().capacity();
    // The length is captured: libstdc++ 12 passes the new capacity as the
    // size when the string grows.
    out.resize_and_overwrite(length, [from, length](char* to, std::size_t) {
      CopyText(to, from, length);
      return length;
    });
    if (!inside) arena().adopt(&FreeText, out.data());
  }

  // The rest of a string from `i`, the first byte that ends its first run.
  // Kept out of line so that the plain case above stays small. Decoding
  // never lengthens text (an escape is at least as long as what it
  // stands for), so the string fits the rest of the input, and one buffer
  // of the input's size, plus room for the last vector store, serves every
  // string of the parse.
  __attribute__((noinline)) bool parseStringWithEscapes(
      std::size_t i, std::string_view& text) {
    if (unescaped_ == nullptr) {
      unescaped_ = std::make_unique_for_overwrite<char[]>(size_ + 16);
    }
    char* const start = unescaped_.get();
    char* w = start;
    std::memcpy(w, bytes_ + index_, i - index_);
    w += i - index_;
    for (;;) {
      if (i >= size_) return fail(Error::truncated);
      const std::uint8_t byte = bytes_[i];
      if (byte == '"') {
        text = std::string_view(start, static_cast<std::size_t>(w - start));
        index_ = i + 1;
        return true;
      }
      if (byte != '\\') return fail(Error::invalidEscape);
      std::size_t next;
      if (!parseEscape(i, w, next)) return false;
      if (next >= size_) return fail(Error::truncated);
      i = CopyPlainRun(bytes_, next, size_, w);
    }
  }

  // The escape whose backslash is at `p`, decoded at `w`; `next` is where
  // scanning goes on.
  bool parseEscape(std::size_t p, char*& w, std::size_t& next) {
    if (p + 1 >= size_) return fail(Error::truncated);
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
        return fail(Error::invalidEscape);
    }
    *w++ = simple;
    next = p + 2;
    return true;
  }

  bool parseUnicodeEscape(std::size_t p, char*& w, std::size_t& next) {
    std::uint32_t high;
    if (!readHex4(p + 1, high)) return false;
    if (high >= 0xDC00 && high <= 0xDFFF) return fail(Error::loneSurrogate);
    if (high < 0xD800 || high > 0xDBFF) {
      w = EncodeScalar(high, w);
      next = p + 6;
      return true;
    }
    if (p + 7 >= size_ || bytes_[p + 6] != '\\' || bytes_[p + 7] != 'u') {
      return fail(Error::loneSurrogate);
    }
    std::uint32_t low;
    if (!readHex4(p + 7, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(Error::loneSurrogate);
    w = EncodeScalar(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), w);
    next = p + 12;
    return true;
  }

  // The four hexadecimal digits after position `i`.
  bool readHex4(std::size_t i, std::uint32_t& value) {
    value = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
      if (i + k >= size_) return fail(Error::truncated);
      const std::uint8_t byte = bytes_[i + k];
      std::uint32_t digit;
      if (byte >= '0' && byte <= '9') {
        digit = byte - '0';
      } else if (byte >= 'a' && byte <= 'f') {
        digit = byte - 'a' + 10;
      } else if (byte >= 'A' && byte <= 'F') {
        digit = byte - 'A' + 10;
      } else {
        return fail(Error::invalidUnicodeEscape);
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
    if (size_ - index_ < word.size()) return fail(Error::truncated);
    if (!SameBytes(reinterpret_cast<const char*>(bytes_) + index_, word.data(),
                   word.size())) {
      // The word's first letter, which is what chose the word.
      return fail(StrictJSONError::unexpectedCharacter(bytes_[index_]));
    }
    index_ += word.size();
    return true;
  }

  static bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

  bool parseInteger(std::size_t slot) {
    const bool negative = bytes_[index_] == '-';
    if (negative) {
      ++index_;
      if (index_ >= size_) return fail(Error::truncated);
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
      return fail(Error::invalidNumber);
    }
    if (index_ < size_) {
      const std::uint8_t next = bytes_[index_];
      if (next == '.' || next == 'e' || next == 'E') {
        return fail(Error::invalidNumber);
      }
    }
    // No leading zeros, so more than 19 digits is out of range; 19 digits
    // always fit an unsigned 64-bit accumulator.
    if (index_ - digits > 19) return fail(Error::invalidNumber);
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return fail(Error::invalidNumber);
    set(slot, Kind::integer,
        {.integer =
             static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude)});
    return true;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t index_ = 0;
  int depth_ = 0;
  std::optional<StrictJSONError> error_;

  Level levels_[kMaxDepth];
  Scratch ownScratch_;
  Scratch& scratch_;
  ScratchStack<StrictJSONValue>& values_;
  ScratchStack<std::string_view>& keys_;
  Arena* arena_ = nullptr;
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
