// The ICU functions that the Unicode services call, taken from the shared
// library when the first text that needs ICU comes along rather than when
// the program starts: most messages are ASCII, and ICU with its 31 MB of
// data would otherwise be mapped by every short-lived process.
//
// The library and the symbol names (ICU versions its symbols) are those of
// the ICU headers the program was built with; a missing library aborts the
// process with the reason (platform/port/system_library.h).
//
// Thread-safe; the library is loaded at most once and never unloaded.
#ifndef QUENDLE_PLATFORM_UNICODE_ICU_LIBRARY_H_
#define QUENDLE_PLATFORM_UNICODE_ICU_LIBRARY_H_

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace quendle::unicode {

struct IcuLibrary {
  decltype(&::u_strFromUTF8) strFromUTF8;
  decltype(&::u_strToUTF8) strToUTF8;
  decltype(&::u_charType) charType;
  decltype(&::ubrk_open) breakOpen;
  decltype(&::ubrk_close) breakClose;
  decltype(&::ubrk_setUText) breakSetUText;
  decltype(&::ubrk_first) breakFirst;
  decltype(&::ubrk_next) breakNext;
  decltype(&::utext_openUTF8) textOpenUTF8;
  decltype(&::utext_close) textClose;
  decltype(&::unorm2_getNFCInstance) nfcInstance;
  decltype(&::unorm2_isNormalized) isNormalized;
  decltype(&::unorm2_normalize) normalize;
};

// Loads the library on the first call.
const IcuLibrary& Icu();

}  // namespace quendle::unicode

#endif  // QUENDLE_PLATFORM_UNICODE_ICU_LIBRARY_H_
