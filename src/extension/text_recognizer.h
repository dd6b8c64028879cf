// Where the extension entry sends text-recognition messages: a serial queue
// on which every recognition runs, one image at a time in order of arrival,
// and the reader that turns a data URL into rows.
//
// queue() may be called from any thread and always returns the same queue;
// read() runs on that queue and never fails other than by returning no rows.
// close(), from any thread, says that nobody is left to answer: reads that
// have not begun give no rows at once, and one under way still ends within
// its time budget.
#ifndef QUENDLE_EXTENSION_TEXT_RECOGNIZER_H_
#define QUENDLE_EXTENSION_TEXT_RECOGNIZER_H_

#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"

namespace quendle {

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual dispatch::QueueRef queue() = 0;
  virtual foundation::Array read(std::string_view dataUrl) = 0;
  virtual void close() {}
};

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_TEXT_RECOGNIZER_H_
