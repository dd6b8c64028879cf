// The recognition worker's life, for its program (tools/quendle-ocr-worker):
// it maps the engines' models into memory, locks itself down
// (platform/sandbox/lockdown.h) and says so, and only then reads the images
// the host sends, answering each with the rows of `read`, until the host
// closes the channel or goes away. Its recognition threads load their
// engines from the models in memory while the first image is received and
// decoded, and its bands wait for them. A worker that cannot read its models
// or lock itself down says why and reads nothing.
//
// Runs on the program's main thread, with the channel to the host as
// descriptor sandbox::kHelperChannelFd, and ends the process: 0 when the
// host closed the channel, 1 when the worker could not start or the
// channel failed.
#ifndef QUENDLE_OCR_RECOGNITION_WORKER_H_
#define QUENDLE_OCR_RECOGNITION_WORKER_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "ocr/recognition_workers.h"
#include "platform/foundation/value.h"
#include "platform/vision/tesseract_text_recognizer.h"

namespace quendle::ocr {

// The rows of one image, due by `deadline`.
using WorkerRead = std::function<foundation::Array(
    std::string_view dataUrl, std::chrono::steady_clock::time_point deadline,
    RecognitionWorkers& workers)>;

// The printed image reader, as the shipped worker runs it.
foundation::Array ReadForHost(std::string_view dataUrl,
                              std::chrono::steady_clock::time_point deadline,
                              RecognitionWorkers& workers);

// The models come from `modelDirectory`, which only the tests' builds of
// the worker change.
[[noreturn]] void ServeRecognitionWorker(
    const WorkerRead& read,
    const std::string& modelDirectory = vision::kTesseractModelDirectory);

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_RECOGNITION_WORKER_H_
