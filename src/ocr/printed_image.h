// The printed image text reader of the extension: `read` takes an image as a
// data: URL and returns the rows of the lines of text in it (see
// ocr/printed_image_reader.h for the checks and the row format), the empty
// list for anything refused. `queue` is the one serial queue, user-initiated,
// on which every recognition of the process runs, one image at a time.
//
// queue() is created on first use, under thread-safe one-time
// initialisation, and lives as long as the process. read() blocks its thread
// for the whole recognition and may be called from any thread.
#ifndef QUENDLE_OCR_PRINTED_IMAGE_H_
#define QUENDLE_OCR_PRINTED_IMAGE_H_

#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"

namespace quendle::PrintedImage {

const dispatch::QueueRef& queue();

foundation::Array read(std::string_view dataUrl);

}  // namespace quendle::PrintedImage

#endif  // QUENDLE_OCR_PRINTED_IMAGE_H_
