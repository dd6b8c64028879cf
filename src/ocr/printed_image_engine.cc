#include "ocr/printed_image_engine.h"

#include <algorithm>

#include "platform/vision/recognition_concurrency.h"
#include "platform/vision/tesseract_text_recognizer.h"

namespace quendle::ocr {
namespace {

// Each thread holds its own engine with its models, so more threads cost
// memory; past a few, an image seldom has enough bands to keep them busy.
constexpr std::size_t kMaxThreads = 4;

}  // namespace

RecognitionWorkers& PrintedImageWorkers() {
  // Never destroyed: the threads stay parked until the process ends, and no
  // engine is torn down while the process exits.
  static RecognitionWorkers* const workers = new RecognitionWorkers(
      std::min(vision::AvailableProcessorCount(), kMaxThreads),
      &vision::CreateTesseractTextRecognizer);
  return *workers;
}

}  // namespace quendle::ocr
