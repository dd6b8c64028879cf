// The printed image text reader, called in this process: PrintedImage's own
// queue and reader. Header-only, so that only programs that use it link the
// recognition libraries; the native-messaging host never does, and reads
// images in its confined worker instead (printed_image_worker.h).
//
// Thread-safe.
#ifndef QUENDLE_EXTENSION_PRINTED_IMAGE_RECOGNIZER_H_
#define QUENDLE_EXTENSION_PRINTED_IMAGE_RECOGNIZER_H_

#include <memory>

#include "extension/text_recognizer.h"
#include "ocr/printed_image.h"

namespace quendle {

class PrintedImageRecognizer : public TextRecognizer {
 public:
  dispatch::QueueRef queue() override { return PrintedImage::queue(); }
  foundation::Array read(std::string_view dataUrl) override {
    return PrintedImage::read(dataUrl);
  }
};

inline std::shared_ptr<TextRecognizer> MakePrintedImageRecognizer() {
  return std::make_shared<PrintedImageRecognizer>();
}

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_PRINTED_IMAGE_RECOGNIZER_H_
