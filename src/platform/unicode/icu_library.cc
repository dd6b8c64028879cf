#include "platform/unicode/icu_library.h"

#include <unicode/uvernum.h>

#include "platform/port/system_library.h"

namespace quendle::unicode {
namespace {

#define QUENDLE_ICU_TEXT(x) #x
// The name after ICU's renaming macros, e.g. "ubrk_open_72".
#define QUENDLE_ICU_NAME(x) QUENDLE_ICU_TEXT(x)

constexpr char kLibraryName[] =
    "libicuuc.so." QUENDLE_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

const IcuLibrary* Load() {
  const port::SystemLibrary library(kLibraryName);
  auto* icu = new IcuLibrary();
#define QUENDLE_ICU_BIND(member, function) \
  library.bind(QUENDLE_ICU_NAME(function), icu->member)
  QUENDLE_ICU_BIND(strFromUTF8, u_strFromUTF8);
  QUENDLE_ICU_BIND(strToUTF8, u_strToUTF8);
  QUENDLE_ICU_BIND(charType, u_charType);
  QUENDLE_ICU_BIND(breakOpen, ubrk_open);
  QUENDLE_ICU_BIND(breakClose, ubrk_close);
  QUENDLE_ICU_BIND(breakSetUText, ubrk_setUText);
  QUENDLE_ICU_BIND(breakFirst, ubrk_first);
  QUENDLE_ICU_BIND(breakNext, ubrk_next);
  QUENDLE_ICU_BIND(textOpenUTF8, utext_openUTF8);
  QUENDLE_ICU_BIND(textClose, utext_close);
  QUENDLE_ICU_BIND(nfcInstance, unorm2_getNFCInstance);
  QUENDLE_ICU_BIND(isNormalized, unorm2_isNormalized);
  QUENDLE_ICU_BIND(normalize, unorm2_normalize);
#undef QUENDLE_ICU_BIND
  return icu;
}

}  // namespace

const IcuLibrary& Icu() {
  // Never destroyed: other threads may still use ICU while the program
  // exits.
  static const IcuLibrary* const icu = Load();
  return *icu;
}

}  // namespace quendle::unicode
