#include "tests/ocr/fake_recognizers.h"

namespace quendle::testing {
namespace {

// Half open: right and bottom lie one past the last black column and row.
struct FoundBar {
  std::int64_t left, top, right, bottom;
};

// Each run of rows that hold black pixels, from the top.
std::vector<FoundBar> FindBars(const image::Image& image) {
  std::vector<FoundBar> bars;
  std::int64_t top = -1, left = 0, right = 0;
  // The extra pass at y == height reads no pixels and so counts as a blank row, which closes a bar
  // touching the bottom edge.
  for (std::int64_t y = 0; y <= image.height(); ++y) {
    std::int64_t row_left = -1, row_right = -1;
    for (std::int64_t x = 0; y < image.height() && x < image.width(); ++x) {
      if (image.greyAt(x, y) >= 128) continue;
      if (row_left < 0) row_left = x;
      row_right = x + 1;
    }
    if (row_left >= 0 && top < 0) {
      // Left and right come from the run's first row alone, so the box is exact for rectangles.
      top = y;
      left = row_left;
      right = row_right;
    } else if (row_left < 0 && top >= 0) {
      bars.push_back({left, top, right, y});
      top = -1;
    }
  }
  return bars;
}

class BarRecognizer : public vision::TextRecognizer {
 public:
  explicit BarRecognizer(BarRecognizerOptions options)
      : options_(std::move(options)) {}

  std::expected<std::vector<vision::TextStrip>, vision::VisionError> layOut(
      const vision::RecognizeTextRequest& request, const image::Image& image,
      port::StopToken) override {
    {
      std::lock_guard lock(options_.log->mutex);
      ++options_.log->layouts;
    }
    if (options_.after_layout) options_.after_layout();
    // Returning here also keeps the strip loop below from stepping by zero.
    if (options_.bars_per_strip == 0) {
      return std::vector<vision::TextStrip>{{0, image.height()}};
    }
    std::vector<FoundBar> bars;
    for (const FoundBar& bar : FindBars(image)) {
      const std::int64_t centre = (bar.top + bar.bottom) / 2;
      // The range is half open, so a bar with rows 470 to 490, centre 480, is outside [0, 480) but
      // inside [480, 960).
      if (!request.wantedRows || (centre >= request.wantedRows->top &&
                                  centre < request.wantedRows->bottom)) {
        bars.push_back(bar);
      }
    }
    std::vector<vision::TextStrip> strips;
    for (std::size_t i = 0; i < bars.size(); i += options_.bars_per_strip) {
      const std::size_t end =
          std::min(bars.size(), i + options_.bars_per_strip);
      // Neighbouring strips share the white gap between them: bars at 20-40, 60-80, 100-120 and
      // 140-160 in 200 rows, two to a strip, give 0-100 and 80-200.
      strips.push_back({
          .top = i == 0 ? 0 : bars[i - 1].bottom,
          .bottom = end == bars.size() ? image.height() : bars[end].top,
      });
    }
    return strips;
  }

  std::expected<std::vector<vision::RecognizedTextObservation>,
                vision::VisionError>
  perform(const vision::RecognizeTextRequest&, const image::Image& image,
          port::StopToken) override {
    int call;
    {
      // The number is kept in a local because other threads may advance the counter. The lock ends
      // before after_call, which may wait for another call to get this far.
      std::lock_guard lock(options_.log->mutex);
      options_.log->cropHeights.push_back(image.height());
      call = ++options_.log->calls;
    }
    std::vector<vision::RecognizedTextObservation> lines;
    for (const FoundBar& bar : FindBars(image)) {
      const std::int64_t width = bar.right - bar.left;
      lines.push_back({
          .boundingBox = vision::NormalizedRectForPixels(
              bar.left, bar.top, bar.right, bar.bottom, image.width(),
              image.height()),
          .candidates = {{width == options_.odd_width
                              ? options_.odd_text
                              : "bar " + std::to_string(width),
                          0.75f}},
      });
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

  std::expected<std::vector<vision::TextStrip>, vision::VisionError> layOut(
      const vision::RecognizeTextRequest&, const image::Image& image,
      port::StopToken stop) override {
    // The token is read only after the gate opens; a stop request alone does not wake a waiting
    // layout.
    gate_->pass();
    const bool stopped = stop.stop_requested();
    gate_->finish(stopped);
    if (stopped) return std::unexpected(vision::VisionError::kStopped);
    return std::vector<vision::TextStrip>{{0, image.height()}};
  }

  std::expected<std::vector<vision::RecognizedTextObservation>,
                vision::VisionError>
  perform(const vision::RecognizeTextRequest&, const image::Image&,
          port::StopToken) override {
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
  // Waiters with different conditions share this variable, so all must be woken.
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
  // Counted before waiting, so waitForBegun can return while the call is still held.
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
