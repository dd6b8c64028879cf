// The recognition workers of the fuzz build, which has no OCR engine: a fast,
// deterministic stand-in that cuts bands into strips as the real recognizer
// does, and reports every run of rows holding dark pixels in a strip's
// columns as one line, so that fuzzed images still reach the strip, band and
// row code. It looks at every fourth column only: the fuzz build wants many
// inputs a second, not good reading.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "ocr/printed_image_engine.h"
#include "platform/vision/text_strips.h"

namespace quendle::ocr {
namespace {

class DarkRowRecognizer : public vision::TextRecognizer {
 public:
  std::expected<std::vector<vision::TextStrip>, vision::VisionError> layOut(
      const vision::RecognizeTextRequest& request, const image::Image& image,
      port::StopToken) override {
    return vision::StripsOfInk(image, request.wantedRows);
  }

  std::expected<std::vector<vision::RecognizedTextObservation>,
                vision::VisionError>
  perform(const vision::RecognizeTextRequest& request,
          const image::Image& image, port::StopToken) override {
    std::int64_t from = 0, to = image.width();
    if (request.wantedColumns) {
      from = std::clamp<std::int64_t>(request.wantedColumns->left, 0, to);
      to = std::clamp<std::int64_t>(request.wantedColumns->right, from, to);
    }
    std::vector<vision::RecognizedTextObservation> lines;
    std::int64_t first_row = -1, left = 0, right = 0;
    for (std::int64_t y = 0; y <= image.height(); ++y) {
      std::int64_t row_left = -1, row_right = -1;
      if (y < image.height()) {
        for (std::int64_t x = from; x < to; x += 4) {
          if (image.greyAt(x, y) < 128) {
            if (row_left < 0) row_left = x;
            row_right = x + 1;
          }
        }
      }
      if (row_left >= 0) {
        if (first_row < 0) {
          first_row = y;
          left = row_left;
          right = row_right;
        }
        left = std::min(left, row_left);
        right = std::max(right, row_right);
      } else if (first_row >= 0) {
        lines.push_back({
            .boundingBox = vision::NormalizedRectForPixels(
                left, first_row, right, y, image.width(), image.height()),
            .candidates = {{"line", 0.5f}},
        });
        first_row = -1;
      }
    }
    return lines;
  }
};

}  // namespace

RecognitionWorkers& PrintedImageWorkers() {
  static RecognitionWorkers* const workers = new RecognitionWorkers(
      2, [] { return std::make_unique<DarkRowRecognizer>(); });
  return *workers;
}

}  // namespace quendle::ocr
