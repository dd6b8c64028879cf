// The typed values that travel between processes: dictionaries keyed by
// text, holding texts, byte buffers and signed 64-bit integers, and the
// error objects that stand in for a reply when a connection fails.
//
// Objects are reference-counted. A dictionary may be changed by the one
// thread that is building it; once sent or received it is only read, and
// reading is safe from any thread. The error objects are process-wide
// constants, created once.
#ifndef QUENDLE_PLATFORM_XPC_XPC_OBJECT_H_
#define QUENDLE_PLATFORM_XPC_XPC_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quendle::xpc {

enum class Type { dictionary, string, data, int64, error };

struct Object;
using ObjectRef = std::shared_ptr<Object>;

struct Object {
  Type type = Type::dictionary;
  std::string text;                 // string, or the error's description
  std::vector<std::uint8_t> bytes;  // data
  std::int64_t integer = 0;         // int64
  std::map<std::string, ObjectRef, std::less<>> entries;  // dictionary
  // Which message a received dictionary was (so that a reply can name it),
  // and which message a reply answers; 0 when neither.
  std::uint64_t messageId = 0;
  std::uint64_t inReplyTo = 0;
};

Type GetType(const ObjectRef& object);
// Same type and same contents; two error objects are equal when they are
// the same error.
bool Equal(const ObjectRef& a, const ObjectRef& b);

ObjectRef StringCreate(const char* text);
ObjectRef DataCreate(const void* bytes, std::size_t length);
ObjectRef Int64Create(std::int64_t value);

ObjectRef DictionaryCreate();
// A new dictionary that answers `request`, a dictionary that was received.
ObjectRef DictionaryCreateReply(const ObjectRef& request);

// Setters replace an earlier value of the key. A null dictionary, key or
// text is ignored.
void DictionarySetValue(const ObjectRef& dictionary, const char* key,
                        ObjectRef value);
void DictionarySetString(const ObjectRef& dictionary, const char* key,
                         const char* value);
void DictionarySetData(const ObjectRef& dictionary, const char* key,
                       const void* bytes, std::size_t length);
void DictionarySetInt64(const ObjectRef& dictionary, const char* key,
                        std::int64_t value);

// nullptr when `dictionary` is not a dictionary or lacks the key.
ObjectRef DictionaryGetValue(const ObjectRef& dictionary, const char* key);
// The text under `key`, or nullptr when it is missing or not a string.
const char* DictionaryGetString(const ObjectRef& dictionary, const char* key);
// The bytes under `key` (never nullptr for data, even when empty), or
// nullptr when the key is missing or not data.
const void* DictionaryGetData(const ObjectRef& dictionary, const char* key,
                              std::size_t* length);
// The integer under `key`, or 0 when it is missing or not an int64.
std::int64_t DictionaryGetInt64(const ObjectRef& dictionary, const char* key);
std::size_t DictionaryGetCount(const ObjectRef& dictionary);
// Calls `visit` for each entry in key order until it returns false.
void DictionaryApply(const ObjectRef& dictionary,
                     const std::function<bool(const std::string& key,
                                              const ObjectRef& value)>& visit);

// The connection failed or was cancelled; nothing more will arrive on it.
const ObjectRef& ErrorConnectionInvalid();
// The peer closed the connection or sent bytes that are not a message.
const ObjectRef& ErrorConnectionInterrupted();
// The peer's code does not satisfy the connection's peer requirement.
// Connections report it only on platform versions that know it (15 and
// later); older ones report ErrorConnectionInvalid() instead.
const ObjectRef& ErrorPeerCodeSigningRequirement();

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_XPC_OBJECT_H_
