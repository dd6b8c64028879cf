// The printed image text reader in a shared module of its own, loaded the
// first time a text-recognition message arrives. The recognition engine,
// its image libraries and models weigh far more than the rest of the
// extension, and a browser starts a new host process for most messages, so
// start-up stays close to a bare process.
//
// The module exports the two functions below with C linkage; the program
// and the module are built together, so they share the C++ types.
//
// If the module cannot be loaded, every recognition answers no rows (on a
// serial queue of the program's own, so replies still come in order) and
// the reason goes once to `diagnostic`.
//
// Thread-safe; the module is loaded at most once.
#ifndef QUENDLE_EXTENSION_PRINTED_IMAGE_MODULE_H_
#define QUENDLE_EXTENSION_PRINTED_IMAGE_MODULE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "extension/text_recognizer.h"

extern "C" {
// PrintedImage::queue().
using QuendlePrintedImageQueueFunction =
    void (*)(quendle::dispatch::QueueRef* queue);
// PrintedImage::read(dataUrl).
using QuendlePrintedImageReadFunction =
    void (*)(std::string_view dataUrl, quendle::foundation::Array* rows);
}

namespace quendle {

inline constexpr char kPrintedImageQueueSymbol[] = "QuendlePrintedImageQueue";
inline constexpr char kPrintedImageReadSymbol[] = "QuendlePrintedImageRead";

// A recognizer that loads the module at `modulePath` on first use.
std::shared_ptr<TextRecognizer> MakePrintedImageModuleRecognizer(
    std::string modulePath,
    std::function<void(std::string_view)> diagnostic = nullptr);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_PRINTED_IMAGE_MODULE_H_
