#include "json/strict_json_value.h"

#include <type_traits>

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

StrictJSONValue::StrictJSONValue(const StrictJSONValue&) = default;
StrictJSONValue::StrictJSONValue(StrictJSONValue&&) noexcept = default;
StrictJSONValue& StrictJSONValue::operator=(const StrictJSONValue&) = default;
StrictJSONValue& StrictJSONValue::operator=(StrictJSONValue&&) noexcept =
    default;
StrictJSONValue::~StrictJSONValue() = default;

// Each factory builds its case in place; nothing is moved through a
// temporary variant.
StrictJSONValue StrictJSONValue::object(StrictJSONObject members) {
  StrictJSONValue value;
  value.storage_.emplace<StrictJSONObject>(std::move(members));
  return value;
}

StrictJSONValue StrictJSONValue::array(Array elements) {
  StrictJSONValue value;
  value.storage_.emplace<Array>(std::move(elements));
  return value;
}

StrictJSONValue StrictJSONValue::string(std::string text) {
  StrictJSONValue value;
  value.storage_.emplace<std::string>(std::move(text));
  return value;
}

StrictJSONValue StrictJSONValue::integer(std::int64_t number) {
  StrictJSONValue value;
  value.storage_.emplace<std::int64_t>(number);
  return value;
}

StrictJSONValue StrictJSONValue::boolean(bool flag) {
  StrictJSONValue value;
  value.storage_.emplace<bool>(flag);
  return value;
}

std::optional<std::int64_t> StrictJSONValue::intValue() const {
  if (const auto* value = std::get_if<std::int64_t>(&storage())) return *value;
  return std::nullopt;
}

std::optional<bool> StrictJSONValue::boolValue() const {
  if (const auto* value = std::get_if<bool>(&storage())) return *value;
  return std::nullopt;
}

foundation::Value StrictJSONValue::foundationObject() const {
  return std::visit(
      [](const auto& v) -> foundation::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, StrictJSONObject>) {
          foundation::Dictionary dictionary;
          for (const auto& [key, member] : v) {
            dictionary.emplace(key, member.foundationObject());
          }
          return foundation::Value(std::move(dictionary));
        } else if constexpr (std::is_same_v<T, Array>) {
          foundation::Array array;
          array.reserve(v.size());
          for (const StrictJSONValue& element : v) {
            array.push_back(element.foundationObject());
          }
          return foundation::Value(std::move(array));
        } else if constexpr (std::is_same_v<T, Null> ||
                             std::is_same_v<T, json_internal::ArenaRoot>) {
          // storage() never yields the handle itself.
          return foundation::Value(foundation::Null{});
        } else {
          return foundation::Value(v);
        }
      },
      storage());
}

bool operator==(const StrictJSONValue& a, const StrictJSONValue& b) {
  const StrictJSONValue::Storage& left = a.storage();
  const StrictJSONValue::Storage& right = b.storage();
  if (left.index() != right.index()) return false;
  return std::visit(
      [&right](const auto& l) -> bool {
        using T = std::decay_t<decltype(l)>;
        const T& r = std::get<T>(right);
        if constexpr (std::is_same_v<T, std::string>) {
          return unicode::CanonicallyEqual(l, r);
        } else if constexpr (std::is_same_v<T, json_internal::ArenaRoot>) {
          // storage() never yields the handle itself.
          return false;
        } else {
          return l == r;
        }
      },
      left);
}

}  // namespace quendle
