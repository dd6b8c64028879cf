#include "ocr/printed_image.h"

#include "ocr/printed_image_engine.h"
#include "ocr/printed_image_reader.h"

namespace quendle::PrintedImage {

foundation::Array read(std::string_view dataUrl) {
  return ocr::ReadPrintedImage(dataUrl, ocr::PrintedImageWorkers());
}

}  // namespace quendle::PrintedImage
