// Fuzzes PrintedImage::read: the first byte chooses whether the rest is the
// whole data URL or image bytes sent under one of the accepted prefixes.
// The fuzz build recognizes with a fast stand-in, so each input is cheap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/foundation/base64.h"
#include "ocr/printed_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kPrefixes[] = {"data:image/png;base64,",
                                              "data:image/jpeg;base64,",
                                              "data:image/webp;base64,"};
  const std::uint8_t mode = data[0] % 4;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string url;
  if (mode == 0) {
    url.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
  } else {
    url = std::string(kPrefixes[mode - 1]) + quendle::foundation::EncodeBase64(rest);
  }
  const quendle::foundation::Array rows = quendle::PrintedImage::read(url);
  if (rows.size() > 450) __builtin_trap();
  return 0;
}
