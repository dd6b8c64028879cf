#include "ocr/printed_image_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "ocr/printed_image_limits.h"
#include "platform/vision/recognition_concurrency.h"
#include "platform/vision/tesseract_text_recognizer.h"

namespace quendle::ocr {
namespace {

// A call stopped by the budget finishes its current word after the reply;
// that takes milliseconds, and exit waits no longer than this for it.
constexpr std::chrono::seconds kExitGrace{2};

}  // namespace

RecognitionWorkers& PrintedImageWorkers() {
  // Never destroyed: the threads stay parked until the process ends, and no
  // engine is torn down while the process exits. The exit handler is
  // registered after the engine's library was loaded, so it runs before the
  // engine's globals are destroyed: a thread still inside the engine
  // finishes first.
  static RecognitionWorkers* const workers = [] {
    auto* made =
        new RecognitionWorkers(std::min(vision::AvailableProcessorCount(),
                                        PrintedImageLimits::maxThreads),
                               &vision::CreateTesseractTextRecognizer);
    std::atexit([] { PrintedImageWorkers().waitUntilIdle(kExitGrace); });
    return made;
  }();
  return *workers;
}

}  // namespace quendle::ocr
