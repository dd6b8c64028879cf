#include "json/strict_json_value.h"

#include <utility>

#include "json/key_index.h"
#include "platform/unicode/unicode.h"

namespace quendle {

using json_internal::HashKey;
using json_internal::kLinearLimit;
using json_internal::kNotFound;
using json_internal::ObjectLookup;

StrictJSONObject::StrictJSONObject() = default;

StrictJSONObject::StrictJSONObject(const StrictJSONObject& other)
    : members_(other.members_),
      lookup_(other.lookup_ ? std::make_unique<ObjectLookup>(*other.lookup_)
                            : nullptr) {}

StrictJSONObject::StrictJSONObject(StrictJSONObject&&) noexcept = default;

StrictJSONObject& StrictJSONObject::operator=(const StrictJSONObject& other) {
  if (this != &other) {
    StrictJSONObject copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StrictJSONObject& StrictJSONObject::operator=(StrictJSONObject&&) noexcept =
    default;

StrictJSONObject::~StrictJSONObject() = default;

std::string_view StrictJSONObject::normalizedKey(std::size_t position) const {
  if (lookup_ == nullptr) return members_[position].first;
  const auto& keys = lookup_->normalizedKeys;
  return json_internal::NormalizedKeyAt(keys.begin(), keys.end(), position,
                                        members_[position].first);
}

std::size_t StrictJSONObject::findNormalized(std::string_view nfc) const {
  if (lookup_ != nullptr && !lookup_->index.empty()) {
    return lookup_->index.find(
        nfc, HashKey(nfc), [this](std::size_t p) { return normalizedKey(p); });
  }
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (normalizedKey(i) == nfc) return i;
  }
  return kNotFound;
}

const StrictJSONValue* StrictJSONObject::find(std::string_view key) const {
  std::optional<std::string> normalized =
      json_internal::NormalizedKeyIfDifferent(key);
  const std::size_t position =
      findNormalized(normalized ? std::string_view(*normalized) : key);
  return position == kNotFound ? nullptr : &members_[position].second;
}

bool StrictJSONObject::insert(std::string key, StrictJSONValue value) {
  std::optional<std::string> normalized =
      json_internal::NormalizedKeyIfDifferent(key);
  const std::string_view nfc =
      normalized ? std::string_view(*normalized) : std::string_view(key);
  if (findNormalized(nfc) != kNotFound) return false;
  const std::size_t position = members_.size();
  const std::size_t hash = HashKey(nfc);
  if (normalized) {
    if (lookup_ == nullptr) lookup_ = std::make_unique<ObjectLookup>();
    lookup_->normalizedKeys.emplace_back(position, std::move(*normalized));
  }
  members_.emplace_back(std::move(key), std::move(value));
  if (members_.size() > kLinearLimit) {
    if (lookup_ == nullptr) lookup_ = std::make_unique<ObjectLookup>();
    if (lookup_->index.empty()) {
      for (std::size_t i = 0; i < position; ++i) {
        lookup_->index.add(HashKey(normalizedKey(i)), i);
      }
    }
    lookup_->index.add(hash, position);
  }
  return true;
}

StrictJSONObject::Members::const_iterator StrictJSONObject::begin() const {
  return members_.begin();
}

StrictJSONObject::Members::const_iterator StrictJSONObject::end() const {
  return members_.end();
}

bool operator==(const StrictJSONObject& a, const StrictJSONObject& b) {
  if (a.members_.size() != b.members_.size()) return false;
  for (std::size_t i = 0; i < a.members_.size(); ++i) {
    const std::size_t position = b.findNormalized(a.normalizedKey(i));
    if (position == kNotFound) return false;
    if (!(a.members_[i].second == b.members_[position].second)) return false;
  }
  return true;
}

StrictJSONValue::StrictJSONValue(const StrictJSONValue& other)
    : kind_(other.kind_), owned_(false), payload_(other.payload_) {
  switch (kind_) {
    case Kind::object:
      payload_.object = new StrictJSONObject(*other.payload_.object);
      owned_ = true;
      break;
    case Kind::array:
      payload_.array = new Array(*other.payload_.array);
      owned_ = true;
      break;
    case Kind::string:
      payload_.string = new std::string(*other.payload_.string);
      owned_ = true;
      break;
    case Kind::document:
      // The document is immutable: a copy shares it.
      payload_.document->arena->ref();
      owned_ = true;
      break;
    case Kind::integer:
    case Kind::boolean:
    case Kind::null:
      break;
  }
}

StrictJSONValue& StrictJSONValue::operator=(const StrictJSONValue& other) {
  if (this != &other) *this = StrictJSONValue(other);
  return *this;
}

StrictJSONValue& StrictJSONValue::operator=(StrictJSONValue&& other) noexcept {
  if (this != &other) {
    if (owned_) release();
    kind_ = std::exchange(other.kind_, Kind::null);
    owned_ = std::exchange(other.owned_, false);
    payload_ = other.payload_;
  }
  return *this;
}

void StrictJSONValue::release() {
  switch (kind_) {
    case Kind::object:
      delete payload_.object;
      break;
    case Kind::array:
      delete payload_.array;
      break;
    case Kind::string:
      delete payload_.string;
      break;
    case Kind::document:
      payload_.document->arena->unref();
      break;
    case Kind::integer:
    case Kind::boolean:
    case Kind::null:
      break;
  }
  owned_ = false;
}

StrictJSONValue StrictJSONValue::object(StrictJSONObject members) {
  return StrictJSONValue(Kind::object, true,
                         {.object = new StrictJSONObject(std::move(members))});
}

StrictJSONValue StrictJSONValue::array(Array elements) {
  return StrictJSONValue(Kind::array, true,
                         {.array = new Array(std::move(elements))});
}

StrictJSONValue StrictJSONValue::string(std::string text) {
  return StrictJSONValue(Kind::string, true,
                         {.string = new std::string(std::move(text))});
}

StrictJSONValue StrictJSONValue::integer(std::int64_t number) {
  return StrictJSONValue(Kind::integer, false, {.integer = number});
}

StrictJSONValue StrictJSONValue::boolean(bool flag) {
  return StrictJSONValue(Kind::boolean, false, {.boolean = flag});
}

foundation::Value StrictJSONValue::foundationObject() const {
  const StrictJSONValue& v = resolved();
  switch (v.kind_) {
    case Kind::object: {
      foundation::Dictionary dictionary;
      for (const auto& [key, member] : *v.payload_.object) {
        dictionary.emplace(key, member.foundationObject());
      }
      return foundation::Value(std::move(dictionary));
    }
    case Kind::array: {
      foundation::Array array;
      array.reserve(v.payload_.array->size());
      for (const StrictJSONValue& element : *v.payload_.array) {
        array.push_back(element.foundationObject());
      }
      return foundation::Value(std::move(array));
    }
    case Kind::string:
      return foundation::Value(*v.payload_.string);
    case Kind::integer:
      return foundation::Value(v.payload_.integer);
    case Kind::boolean:
      return foundation::Value(v.payload_.boolean);
    case Kind::null:
    case Kind::document:  // never the kind of a resolved value
      break;
  }
  return foundation::Value(foundation::Null{});
}

bool operator==(const StrictJSONValue& a, const StrictJSONValue& b) {
  using Kind = StrictJSONValue::Kind;
  const StrictJSONValue& left = a.resolved();
  const StrictJSONValue& right = b.resolved();
  if (left.kind_ != right.kind_) return false;
  switch (left.kind_) {
    case Kind::object:
      return *left.payload_.object == *right.payload_.object;
    case Kind::array:
      return *left.payload_.array == *right.payload_.array;
    case Kind::string:
      return unicode::CanonicallyEqual(*left.payload_.string,
                                       *right.payload_.string);
    case Kind::integer:
      return left.payload_.integer == right.payload_.integer;
    case Kind::boolean:
      return left.payload_.boolean == right.payload_.boolean;
    case Kind::null:
    case Kind::document:  // never the kind of a resolved value
      return true;
  }
  return false;
}

}  // namespace quendle
