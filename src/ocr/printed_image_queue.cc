// Kept apart from read(): programs that only read images need no dispatch
// library.
#include <string>

#include "build_settings.h"
#include "ocr/printed_image.h"

namespace quendle::PrintedImage {

const dispatch::QueueRef& queue() {
  static const dispatch::QueueRef queue = dispatch::CreateSerialQueue(
      std::string(build::kAppBundleIdentifier) + ".printed",
      dispatch::QualityOfService::userInitiated);
  return queue;
}

}  // namespace quendle::PrintedImage
