// The first checks of a data: URL for the printed image reader: its length
// and its prefix (the text before the first comma). They read no byte of the
// image, so a message can be refused as soon as it arrives, before it waits
// its turn for the reader, and the reader makes the same checks through the
// same function.
//
// Pure function; any thread.
#ifndef QUENDLE_OCR_DATA_URL_ADMISSION_H_
#define QUENDLE_OCR_DATA_URL_ADMISSION_H_

#include <cstddef>
#include <expected>
#include <string_view>

namespace quendle::ocr {

// In UTF-8 bytes.
inline constexpr std::size_t kMaxDataURLBytes = 6'000'000;

enum class DataURLRefusal {
  kTooLong,
  kNoComma,
  kPrefixNotAccepted,
};

// The text after the first comma, for a data URL of at most kMaxDataURLBytes
// whose prefix is exactly "data:image/png;base64", "data:image/jpeg;base64"
// or "data:image/webp;base64"; otherwise the first check that fails.
std::expected<std::string_view, DataURLRefusal> AdmitDataURL(
    std::string_view dataUrl);

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_DATA_URL_ADMISSION_H_
