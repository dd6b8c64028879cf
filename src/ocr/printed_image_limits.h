// The fixed limits of the printed image reader: the data URL's length, the
// image's size, the rows of one answer and the time budget of one image,
// counted from the moment its data URL is admitted, decoding included, and
// the threads that read one image.
#ifndef QUENDLE_OCR_PRINTED_IMAGE_LIMITS_H_
#define QUENDLE_OCR_PRINTED_IMAGE_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ocr/data_url_admission.h"

namespace quendle::ocr {

struct PrintedImageLimits {
  static constexpr std::size_t maxDataURLBytes = kMaxDataURLBytes;
  static constexpr std::int64_t minWidth = 540;
  static constexpr std::int64_t maxWidth = 6000;
  static constexpr std::int64_t minHeight = 620;
  static constexpr std::int64_t maxHeight = 8000;
  static constexpr std::int64_t maxPixels = 12'000'000;
  static constexpr std::size_t maxRows = 450;
  static constexpr std::chrono::duration<double> timeBudget{6.0};
  // Threads that recognize one image side by side. Each holds its own
  // engine with its models, so more threads cost memory; past a few, an
  // image seldom has enough bands to keep them busy.
  static constexpr std::size_t maxThreads = 4;
};

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_PRINTED_IMAGE_LIMITS_H_
