#include "platform/xpc/xpc_object.h"

#include <cstring>

namespace quendle::xpc {
namespace {

bool IsDictionary(const ObjectRef& object) {
  return object && object->type == Type::dictionary;
}

ObjectRef MakeError(const char* description) {
  auto error = std::make_shared<Object>();
  error->type = Type::error;
  error->text = description;
  return error;
}

}  // namespace

Type GetType(const ObjectRef& object) {
  return object ? object->type : Type::error;
}

bool Equal(const ObjectRef& a, const ObjectRef& b) {
  if (a == b) return true;
  if (!a || !b || a->type != b->type) return false;
  switch (a->type) {
    case Type::string:
    case Type::error:
      return a->text == b->text;
    case Type::data:
      return a->bytes == b->bytes;
    case Type::int64:
      return a->integer == b->integer;
    case Type::dictionary:
      if (a->entries.size() != b->entries.size()) return false;
      for (auto i = a->entries.begin(), j = b->entries.begin();
           i != a->entries.end(); ++i, ++j) {
        if (i->first != j->first || !Equal(i->second, j->second)) return false;
      }
      return true;
  }
  return false;
}

ObjectRef StringCreate(const char* text) {
  auto object = std::make_shared<Object>();
  object->type = Type::string;
  object->text = text ? text : "";
  return object;
}

ObjectRef DataCreate(const void* bytes, std::size_t length) {
  auto object = std::make_shared<Object>();
  object->type = Type::data;
  if (length > 0 && bytes != nullptr) {
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    object->bytes.assign(begin, begin + length);
  }
  return object;
}

ObjectRef Int64Create(std::int64_t value) {
  auto object = std::make_shared<Object>();
  object->type = Type::int64;
  object->integer = value;
  return object;
}

ObjectRef DictionaryCreate() { return std::make_shared<Object>(); }

ObjectRef DictionaryCreateReply(const ObjectRef& request) {
  if (!IsDictionary(request) || request->messageId == 0) return nullptr;
  ObjectRef reply = DictionaryCreate();
  reply->inReplyTo = request->messageId;
  return reply;
}

void DictionarySetValue(const ObjectRef& dictionary, const char* key,
                        ObjectRef value) {
  if (!IsDictionary(dictionary) || key == nullptr || !value) return;
  dictionary->entries.insert_or_assign(std::string(key), std::move(value));
}

void DictionarySetString(const ObjectRef& dictionary, const char* key,
                         const char* value) {
  if (value == nullptr) return;
  DictionarySetValue(dictionary, key, StringCreate(value));
}

void DictionarySetData(const ObjectRef& dictionary, const char* key,
                       const void* bytes, std::size_t length) {
  DictionarySetValue(dictionary, key, DataCreate(bytes, length));
}

void DictionarySetInt64(const ObjectRef& dictionary, const char* key,
                        std::int64_t value) {
  DictionarySetValue(dictionary, key, Int64Create(value));
}

ObjectRef DictionaryGetValue(const ObjectRef& dictionary, const char* key) {
  if (!IsDictionary(dictionary) || key == nullptr) return nullptr;
  auto it = dictionary->entries.find(std::string_view(key));
  return it == dictionary->entries.end() ? nullptr : it->second;
}

const char* DictionaryGetString(const ObjectRef& dictionary, const char* key) {
  const ObjectRef value = DictionaryGetValue(dictionary, key);
  // The value stays alive in the dictionary, so its text may be lent out.
  return value && value->type == Type::string ? value->text.c_str() : nullptr;
}

const void* DictionaryGetData(const ObjectRef& dictionary, const char* key,
                              std::size_t* length) {
  static const std::uint8_t kEmpty = 0;
  const ObjectRef value = DictionaryGetValue(dictionary, key);
  if (!value || value->type != Type::data) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = value->bytes.size();
  return value->bytes.empty() ? &kEmpty : value->bytes.data();
}

std::int64_t DictionaryGetInt64(const ObjectRef& dictionary, const char* key) {
  const ObjectRef value = DictionaryGetValue(dictionary, key);
  return value && value->type == Type::int64 ? value->integer : 0;
}

std::size_t DictionaryGetCount(const ObjectRef& dictionary) {
  return IsDictionary(dictionary) ? dictionary->entries.size() : 0;
}

void DictionaryApply(
    const ObjectRef& dictionary,
    const std::function<bool(const std::string&, const ObjectRef&)>& visit) {
  if (!IsDictionary(dictionary)) return;
  for (const auto& [key, value] : dictionary->entries) {
    if (!visit(key, value)) return;
  }
}

const ObjectRef& ErrorConnectionInvalid() {
  static const ObjectRef* error =
      new ObjectRef(MakeError("Connection invalid"));
  return *error;
}

const ObjectRef& ErrorConnectionInterrupted() {
  static const ObjectRef* error =
      new ObjectRef(MakeError("Connection interrupted"));
  return *error;
}

const ObjectRef& ErrorPeerCodeSigningRequirement() {
  static const ObjectRef* error =
      new ObjectRef(MakeError("Peer code signing requirement failed"));
  return *error;
}

}  // namespace quendle::xpc
