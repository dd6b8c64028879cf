/*
 * Looks up a dictionary member without copying it; the returned pointer refers into the Value that
 * was searched.
 */
#include "platform/foundation/value.h"

namespace quendle::foundation {

const Value* Value::find(std::string_view key) const {
  const Dictionary* dictionary = dictionaryValue();
  if (dictionary == nullptr) return nullptr;
  auto it = dictionary->find(key);
  return it == dictionary->end() ? nullptr : &it->second;
}

}  // namespace quendle::foundation
