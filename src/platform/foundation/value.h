// Plain values as the platform passes them around: the messages that the
// browser hands over, and the reply objects that go back to the script.
//
// A Value is null, a boolean, a signed 64-bit integer, a floating-point
// number, a text (UTF-8), a byte buffer, a UUID, an array or a string-keyed
// dictionary. Booleans are never numbers. Values have value semantics and
// derived equality; they are safe to read from several threads and are
// otherwise not synchronised.
#ifndef QUENDLE_PLATFORM_FOUNDATION_VALUE_H_
#define QUENDLE_PLATFORM_FOUNDATION_VALUE_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/uuid.h"

namespace quendle::foundation {

struct Null {
  friend bool operator==(Null, Null) = default;
};

using Bytes = std::vector<std::uint8_t>;

class Value;
using Array = std::vector<Value>;
// Keys are ordered by their UTF-8 bytes, which is the order the JSON writer
// emits them in.
using Dictionary = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  using Storage = std::variant<Null, bool, std::int64_t, double, std::string,
                               Bytes, Uuid, Array, Dictionary>;

  Value() = default;
  Value(Null) {}
  Value(bool b) : storage_(b) {}
  Value(std::int64_t i) : storage_(i) {}
  Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(double d) : storage_(d) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(Bytes b) : storage_(std::move(b)) {}
  Value(Uuid u) : storage_(u) {}
  Value(Array a) : storage_(std::move(a)) {}
  Value(Dictionary d) : storage_(std::move(d)) {}

  // Builds a dictionary: Value::Object({{"type", "ping"}}).
  static Value Object(
      std::initializer_list<std::pair<const std::string, Value>> members) {
    return Value(Dictionary(members));
  }

  bool isNull() const { return std::holds_alternative<Null>(storage_); }
  const bool* boolValue() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* intValue() const {
    return std::get_if<std::int64_t>(&storage_);
  }
  const double* doubleValue() const { return std::get_if<double>(&storage_); }
  const std::string* stringValue() const {
    return std::get_if<std::string>(&storage_);
  }
  const Bytes* bytesValue() const { return std::get_if<Bytes>(&storage_); }
  const Uuid* uuidValue() const { return std::get_if<Uuid>(&storage_); }
  const Array* arrayValue() const { return std::get_if<Array>(&storage_); }
  const Dictionary* dictionaryValue() const {
    return std::get_if<Dictionary>(&storage_);
  }

  // The member under `key` of a dictionary; nullptr for a missing key or a
  // value that is not a dictionary.
  const Value* find(std::string_view key) const;

  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

}  // namespace quendle::foundation

#endif  // QUENDLE_PLATFORM_FOUNDATION_VALUE_H_
