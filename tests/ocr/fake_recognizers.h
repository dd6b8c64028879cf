// Test doubles for the text recognizer: one that "reads" black bars drawn in
// the image as lines, exactly and instantly, and logs the crops it saw; one
// whose calls wait at a gate that the test opens.
#ifndef QUENDLE_TESTS_OCR_FAKE_RECOGNIZERS_H_
#define QUENDLE_TESTS_OCR_FAKE_RECOGNIZERS_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ocr/recognition_workers.h"
#include "platform/vision/text_recognition.h"

namespace quendle::testing {

// What the recognizers of one pool have seen, shared between their threads.
struct RecognitionLog {
  std::mutex mutex;
  std::vector<std::int64_t> cropHeights;  // in the order of the calls
  int calls = 0;
  int layouts = 0;
};

// Each run of rows that hold black pixels is one line, reported with its
// exact box and the text "bar W", W being the bar's width in pixels.
// Layout makes the whole image one strip, or with `bars_per_strip` a strip
// of that many bars (from the bottom of the bar above to the top of the one
// below), of the bars whose centre lies in the wanted rows. `after_layout` and
// `after_call` run after each layout and recognition (tests move a clock
// with them); `fail_on_call` makes that recognition (counted from 1 over
// the pool) fail.
struct BarRecognizerOptions {
  std::shared_ptr<RecognitionLog> log = std::make_shared<RecognitionLog>();
  std::function<void()> after_layout;
  std::function<void()> after_call;
  int fail_on_call = 0;
  std::size_t bars_per_strip = 0;
  // A bar this wide is read as this text instead (a blank row, say).
  std::int64_t odd_width = -1;
  std::string odd_text;
};

ocr::RecognitionWorkers::Factory BarRecognizerFactory(
    BarRecognizerOptions options);

// Layouts wait until the gate opens, then make the whole image one strip,
// or give kStopped if their stop token was requested by then; recognition
// reports one line across the middle of the strip at once.
class Gate {
 public:
  void open();
  void waitForBegun(int calls);
  void waitForFinished(int calls);
  int begun();
  int stopped();

  // For the recognizer.
  void pass();
  void finish(bool stopped);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int begun_ = 0, finished_ = 0, stopped_ = 0;
};

ocr::RecognitionWorkers::Factory GateRecognizerFactory(
    std::shared_ptr<Gate> gate);

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_OCR_FAKE_RECOGNIZERS_H_
