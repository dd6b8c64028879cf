// The JSON value model of everything the bridge accepts: signed 64-bit
// integers only, and objects whose keys are unique under canonical
// equivalence. Produced only by the strict parser.
//
// StrictJSONValue has value semantics; it is immutable once built and safe
// to read from any number of threads. A parsed document lives in one arena
// that its copies share; a copy of a part of it is an independent value.
// The payloads that accessors return stay valid as long as the value.
#ifndef QUENDLE_JSON_STRICT_JSON_VALUE_H_
#define QUENDLE_JSON_STRICT_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "platform/foundation/value.h"

namespace quendle {

class StrictJSONValue;
namespace json_internal {
struct Document;
struct ObjectLookup;
class Parser;
}  // namespace json_internal

// Members in insertion order. Keys keep the form in which they were first
// inserted; lookups and duplicate tests use canonical equivalence.
class StrictJSONObject {
 public:
  using Member = std::pair<std::string, StrictJSONValue>;
  using Members = std::vector<Member, json_internal::ArenaAllocator<Member>>;

  StrictJSONObject();
  StrictJSONObject(const StrictJSONObject&);
  StrictJSONObject(StrictJSONObject&&) noexcept;
  StrictJSONObject& operator=(const StrictJSONObject&);
  StrictJSONObject& operator=(StrictJSONObject&&) noexcept;
  ~StrictJSONObject();

  // The value under a key canonically equivalent to `key`, or nullptr.
  const StrictJSONValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Adds a member unless an equivalent key is present; returns false then.
  bool insert(std::string key, StrictJSONValue value);

  std::size_t size() const;
  bool empty() const;
  Members::const_iterator begin() const;
  Members::const_iterator end() const;

  friend bool operator==(const StrictJSONObject& a, const StrictJSONObject& b);

 private:
  // The parser builds members in its arena.
  friend class json_internal::Parser;

  // The NFC form of the key at `position`.
  std::string_view normalizedKey(std::size_t position) const;
  // The position of the member whose NFC key is `nfc`, or -1.
  std::size_t findNormalized(std::string_view nfc) const;

  Members members_;
  // NFC forms of the keys that are not their own, and the hash index of a
  // large object; null while neither is needed, which keeps small ASCII
  // objects to one allocation.
  std::unique_ptr<json_internal::ObjectLookup> lookup_;
};

class StrictJSONValue {
 public:
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using Array = std::vector<StrictJSONValue,
                            json_internal::ArenaAllocator<StrictJSONValue>>;

  StrictJSONValue() = default;
  StrictJSONValue(const StrictJSONValue&);
  StrictJSONValue(StrictJSONValue&& other) noexcept
      : kind_(other.kind_), owned_(other.owned_), payload_(other.payload_) {
    other.kind_ = Kind::null;
    other.owned_ = false;
  }
  StrictJSONValue& operator=(const StrictJSONValue& other);
  StrictJSONValue& operator=(StrictJSONValue&& other) noexcept;
  ~StrictJSONValue() {
    if (owned_) release();
  }

  static StrictJSONValue object(StrictJSONObject members);
  static StrictJSONValue array(Array elements);
  static StrictJSONValue string(std::string text);
  static StrictJSONValue integer(std::int64_t value);
  static StrictJSONValue boolean(bool value);
  static StrictJSONValue null() { return StrictJSONValue(); }

  // Each yields the payload when the value has that case, else absent.
  const StrictJSONObject* objectValue() const {
    const StrictJSONValue& v = resolved();
    return v.kind_ == Kind::object ? v.payload_.object : nullptr;
  }
  const Array* arrayValue() const {
    const StrictJSONValue& v = resolved();
    return v.kind_ == Kind::array ? v.payload_.array : nullptr;
  }
  const std::string* stringValue() const {
    const StrictJSONValue& v = resolved();
    return v.kind_ == Kind::string ? v.payload_.string : nullptr;
  }
  std::optional<std::int64_t> intValue() const {
    const StrictJSONValue& v = resolved();
    if (v.kind_ != Kind::integer) return std::nullopt;
    return v.payload_.integer;
  }
  std::optional<bool> boolValue() const {
    const StrictJSONValue& v = resolved();
    if (v.kind_ != Kind::boolean) return std::nullopt;
    return v.payload_.boolean;
  }
  bool isNull() const { return resolved().kind_ == Kind::null; }

  // The value as a reply value for the script.
  foundation::Value foundationObject() const;

  // Different cases are never equal; strings compare under canonical
  // equivalence, objects without regard to member order.
  friend bool operator==(const StrictJSONValue& a, const StrictJSONValue& b);

 private:
  friend class json_internal::Parser;

  // The six cases, and a parsed document: a handle on the arena that holds
  // the document's top value.
  enum class Kind : std::uint8_t {
    object,
    array,
    string,
    integer,
    boolean,
    null,
    document,
  };
  // Objects, arrays and strings are held by pointer: a value of a parsed
  // document points into its arena and owns nothing; a value made here
  // or copied owns its payload on the heap.
  union Payload {
    const StrictJSONObject* object;
    const Array* array;
    const std::string* string;
    std::int64_t integer;
    bool boolean;
    const json_internal::Document* document;
  };

  StrictJSONValue(Kind kind, bool owned, Payload payload)
      : kind_(kind), owned_(owned), payload_(payload) {}

  inline const StrictJSONValue& resolved() const;
  void release();

  Kind kind_ = Kind::null;
  bool owned_ = false;
  Payload payload_{.integer = 0};
};

namespace json_internal {
// The top value of a parsed document, kept in the document's arena.
struct Document {
  StrictJSONValue top;
  Arena* arena;
};
}  // namespace json_internal

inline const StrictJSONValue& StrictJSONValue::resolved() const {
  if (kind_ == Kind::document) [[unlikely]]
    return payload_.document->top;
  return *this;
}

// Defined here, where the member type is complete.
inline std::size_t StrictJSONObject::size() const { return members_.size(); }
inline bool StrictJSONObject::empty() const { return members_.empty(); }

}  // namespace quendle

#endif  // QUENDLE_JSON_STRICT_JSON_VALUE_H_
