// Parses arbitrary bytes with the strict reader and checks what must hold
// whatever the input: the UTF-8 verdict matches an independent decoder, a
// value that parses writes back to JSON that parses to an equal value and
// writes identically again, object(from:) agrees with parse, and copies
// outlive the parse they came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"

namespace {

// Well-formed UTF-8, one sequence at a time, as plainly as possible.
bool IsUTF8(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const std::uint32_t b = data[i];
    std::size_t length;
    std::uint32_t scalar;
    if (b < 0x80) {
      length = 1;
      scalar = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
      scalar = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      scalar = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      scalar = b & 0x07;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return false;
      scalar = scalar << 6 | (data[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < kSmallest[length] || scalar > 0x10FFFF ||
        (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Write(const quendle::StrictJSONValue& value) {
  auto text = quendle::foundation::WriteJSONFragment(value.foundationObject());
  Require(text.has_value());
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using quendle::StrictJSON;
  using quendle::StrictJSONError;
  const std::span<const std::uint8_t> bytes(data, size);
  auto value = StrictJSON::parse(bytes);

  const bool utf8 = IsUTF8(data, size);
  Require(utf8 == (value.has_value() ||
                   value.error().kind() != StrictJSONError::Kind::invalidUTF8));

  auto object = StrictJSON::object(bytes);
  if (!value) {
    Require(!object.has_value() && object.error() == value.error());
    Require(!value.error().description().empty());
    return 0;
  }
  Require(*value == *value);
  if (value->objectValue() == nullptr) {
    Require(!object.has_value() &&
            object.error().kind() == StrictJSONError::Kind::expectedObject);
  } else {
    const quendle::foundation::Value converted = value->foundationObject();
    Require(object.has_value() && converted.dictionaryValue() != nullptr &&
            *object == *converted.dictionaryValue());
  }

  const std::string text = Write(*value);
  auto again = StrictJSON::parse(std::string_view(text));
  Require(again.has_value());
  Require(*again == *value);
  Require(Write(*again) == text);

  // A copy of the document, and a copy of its first part, stay whole after
  // the parse that made them is released.
  const quendle::StrictJSONValue shared = *value;
  quendle::StrictJSONValue part;
  if (const auto* members = value->objectValue();
      members && !members->empty()) {
    part = members->begin()->second;
  } else if (const auto* elements = value->arrayValue();
             elements && !elements->empty()) {
    part = elements->front();
  }
  const std::string partText = Write(part);
  value = StrictJSON::parse(std::string_view("0"));
  Require(Write(shared) == text);
  Require(Write(part) == partText);
  return 0;
}
