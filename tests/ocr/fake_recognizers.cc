#include "tests/ocr/fake_recognizers.h"

namespace quendle::testing {
namespace {

class BarRecognizer : public vision::TextRecognizer {
 public:
  explicit BarRecognizer(BarRecognizerOptions options)
      : options_(std::move(options)) {}

  std::expected<std::vector<vision::RecognizedTextObservation>,
                vision::VisionError>
  perform(const vision::RecognizeTextRequest&, const image::Image& image,
          port::StopToken) override {
    int call;
    {
      std::lock_guard lock(options_.log->mutex);
      options_.log->cropHeights.push_back(image.height());
      call = ++options_.log->calls;
    }
    std::vector<vision::RecognizedTextObservation> lines;
    std::int64_t top = -1, left = 0, right = 0;
    for (std::int64_t y = 0; y <= image.height(); ++y) {
      std::int64_t row_left = -1, row_right = -1;
      for (std::int64_t x = 0; y < image.height() && x < image.width(); ++x) {
        if (image.greyAt(x, y) >= 128) continue;
        if (row_left < 0) row_left = x;
        row_right = x + 1;
      }
      if (row_left >= 0 && top < 0) {
        top = y;
        left = row_left;
        right = row_right;
      } else if (row_left < 0 && top >= 0) {
        lines.push_back({
            .boundingBox = vision::NormalizedRectForPixels(
                left, top, right, y, image.width(), image.height()),
            .candidates = {{right - left == options_.odd_width
                                ? options_.odd_text
                                : "bar " + std::to_string(right - left),
                            0.75f}},
        });
        top = -1;
      }
    }
    if (options_.after_call) options_.after_call();
    if (call == options_.fail_on_call) {
      return std::unexpected(vision::VisionError::kRecognitionFailed);
    }
    return lines;
  }

 private:
  BarRecognizerOptions options_;
};

class GateRecognizer : public vision::TextRecognizer {
 public:
  explicit GateRecognizer(std::shared_ptr<Gate> gate)
      : gate_(std::move(gate)) {}

  std::expected<std::vector<vision::RecognizedTextObservation>,
                vision::VisionError>
  perform(const vision::RecognizeTextRequest&, const image::Image&,
          port::StopToken stop) override {
    gate_->pass();
    const bool stopped = stop.stop_requested();
    gate_->finish(stopped);
    if (stopped) return std::unexpected(vision::VisionError::kStopped);
    return std::vector<vision::RecognizedTextObservation>{{
        .boundingBox = {.minX = 0.1, .minY = 0.45, .maxX = 0.9, .maxY = 0.55},
        .candidates = {{"gate", 0.5f}},
    }};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void Gate::waitForBegun(int calls) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return begun_ >= calls; });
}

void Gate::waitForFinished(int calls) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_ >= calls; });
}

int Gate::begun() {
  std::lock_guard lock(mutex_);
  return begun_;
}

int Gate::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++begun_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

void Gate::finish(bool stopped) {
  std::lock_guard lock(mutex_);
  ++finished_;
  stopped_ += stopped ? 1 : 0;
  changed_.notify_all();
}

ocr::RecognitionWorkers::Factory GateRecognizerFactory(
    std::shared_ptr<Gate> gate) {
  return [gate] { return std::make_unique<GateRecognizer>(gate); };
}

ocr::RecognitionWorkers::Factory BarRecognizerFactory(
    BarRecognizerOptions options) {
  return [options] { return std::make_unique<BarRecognizer>(options); };
}

}  // namespace quendle::testing
