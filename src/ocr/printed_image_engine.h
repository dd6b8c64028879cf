// The process-wide recognition workers behind PrintedImage::read: made on
// first use, under thread-safe one-time initialisation, and kept (with their
// engines) for the life of the process. Any thread.
#ifndef QUENDLE_OCR_PRINTED_IMAGE_ENGINE_H_
#define QUENDLE_OCR_PRINTED_IMAGE_ENGINE_H_

#include "ocr/recognition_workers.h"

namespace quendle::ocr {

RecognitionWorkers& PrintedImageWorkers();

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_PRINTED_IMAGE_ENGINE_H_
