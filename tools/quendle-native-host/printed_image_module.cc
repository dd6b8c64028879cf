// The shared module that holds the printed image text reader, for the
// native host to load when the first text-recognition message arrives.
// Only the two entry points are exported (exports.map).
#include "extension/printed_image_module.h"

#include "ocr/printed_image.h"

extern "C" {

void QuendlePrintedImageQueue(quendle::dispatch::QueueRef* queue) {
  *queue = quendle::PrintedImage::queue();
}

void QuendlePrintedImageRead(std::string_view dataUrl,
                             quendle::foundation::Array* rows) {
  *rows = quendle::PrintedImage::read(dataUrl);
}

}  // extern "C"

// Checked here so that a change of either signature breaks the build.
static_assert(std::is_same_v<decltype(&QuendlePrintedImageQueue),
                             QuendlePrintedImageQueueFunction>);
static_assert(std::is_same_v<decltype(&QuendlePrintedImageRead),
                             QuendlePrintedImageReadFunction>);
