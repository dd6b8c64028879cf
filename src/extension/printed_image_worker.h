// The printed image text reader of the native host: each image goes to the
// recognition worker, a confined process of its own (ocr/confined_reader.h),
// on one serial queue of user-initiated quality of service, so that images
// are read one at a time in the order they came. Neither the image decoders
// nor the engine are ever loaded into the host.
//
// If the worker cannot start, every recognition answers no rows, still in
// order, and the reason goes once to `diagnostic`.
//
// Thread-safe.
#ifndef QUENDLE_EXTENSION_PRINTED_IMAGE_WORKER_H_
#define QUENDLE_EXTENSION_PRINTED_IMAGE_WORKER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "extension/text_recognizer.h"

namespace quendle {

// A recognizer whose worker is the program at `workerPath`.
std::shared_ptr<TextRecognizer> MakePrintedImageWorkerRecognizer(
    std::string workerPath,
    std::function<void(std::string_view)> diagnostic = nullptr);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_PRINTED_IMAGE_WORKER_H_
