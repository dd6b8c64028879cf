// Recognition of lines of printed text in a bitmap: the request and its
// settings, the observations it yields, and TextRecognizer, the interface of
// a request handler that performs a request on one image. Unit tests and the
// fuzz build put their own TextRecognizer in place of the OCR engine.
//
// Requests and observations are plain values. A TextRecognizer belongs to one
// thread at a time: it keeps its engine between calls, and callers that
// recognize on several threads make one recognizer per thread. A stop
// request (port::StopSource) may come from any thread while perform() runs.
#ifndef QUENDLE_PLATFORM_VISION_TEXT_RECOGNITION_H_
#define QUENDLE_PLATFORM_VISION_TEXT_RECOGNITION_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/image.h"
#include "platform/port/stop_token.h"

namespace quendle::vision {

enum class RecognitionLevel { accurate, fast };

struct RecognizeTextRequest {
  RecognitionLevel recognitionLevel = RecognitionLevel::accurate;
  bool usesLanguageCorrection = true;
  // Language tags such as "en-US", most preferred first; empty means English.
  std::vector<std::string> recognitionLanguages;
  // Lines lower than this fraction of the image height are not reported.
  float minimumTextHeight = 0.0f;
  // When set, only lines whose vertical centre lies in these rows of the
  // image, [top, bottom) in pixels from the top edge, are wanted: a
  // recognizer may leave the others out, and the time they would take.
  // Lines close to the edges of the range may still be reported.
  struct Rows {
    std::int64_t top = 0;
    std::int64_t bottom = 0;
  };
  std::optional<Rows> wantedRows;
  // When set, only the text inside these columns of the image, [left,
  // right) in pixels from the left edge, is read; boxes are still given in
  // the whole image.
  struct Columns {
    std::int64_t left = 0;
    std::int64_t right = 0;
    friend bool operator==(const Columns&, const Columns&) = default;
  };
  std::optional<Columns> wantedColumns = std::nullopt;
};

// Rows [top, bottom) of an image, at its full width or in some of its
// columns: a part of it that can be recognized on its own (text_strips.h).
struct TextStrip {
  std::int64_t top = 0;
  std::int64_t bottom = 0;
  std::optional<RecognizeTextRequest::Columns> columns = std::nullopt;  // all
  friend bool operator==(const TextStrip&, const TextStrip&) = default;
};

// A rectangle in coordinates normalised to the image, from 0 to 1, with the
// origin at the bottom-left corner and y growing upwards.
struct NormalizedRect {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
  double midY() const { return (minY + maxY) / 2; }
  friend bool operator==(const NormalizedRect&,
                         const NormalizedRect&) = default;
};

// The normalised form of the pixel box [left, right) x [top, bottom) in an
// image of `width` x `height` pixels (top-left origin), chosen so that the
// usual way back, a fraction times the extent cut towards zero, gives the
// same pixels again: the plain quotient can land one ulp short.
inline NormalizedRect NormalizedRectForPixels(
    std::int64_t left, std::int64_t top, std::int64_t right,
    std::int64_t bottom, std::int64_t width, std::int64_t height) {
  const auto fraction = [](std::int64_t pixel, std::int64_t extent) {
    const double size = static_cast<double>(extent);
    double value = static_cast<double>(pixel) / size;
    for (int i = 0; i < 4 && std::trunc(value * size) < pixel; ++i) {
      value = std::nextafter(value, 2.0);
    }
    return value;
  };
  const auto flipped = [](std::int64_t pixel, std::int64_t extent) {
    const double size = static_cast<double>(extent);
    double value = 1.0 - static_cast<double>(pixel) / size;
    for (int i = 0; i < 4 && std::trunc((1.0 - value) * size) < pixel; ++i) {
      value = std::nextafter(value, -1.0);
    }
    return value;
  };
  return {.minX = fraction(left, width),
          .minY = flipped(bottom, height),
          .maxX = fraction(right, width),
          .maxY = flipped(top, height)};
}

struct RecognizedText {
  std::string string;
  float confidence = 0;  // from 0 to 1
  friend bool operator==(const RecognizedText&,
                         const RecognizedText&) = default;
};

// One run of text: a line, or the part of a line between two gaps much wider
// than its word spacing (a column of labels or of a table).
struct RecognizedTextObservation {
  NormalizedRect boundingBox;
  std::vector<RecognizedText> candidates;  // best first

  // At most `count` candidates, best first.
  std::vector<RecognizedText> topCandidates(std::size_t count) const {
    return {candidates.begin(),
            candidates.begin() + static_cast<std::ptrdiff_t>(
                                     std::min(count, candidates.size()))};
  }
  friend bool operator==(const RecognizedTextObservation&,
                         const RecognizedTextObservation&) = default;
};

enum class VisionError {
  kEngineUnavailable,    // the engine or its language models cannot be loaded
  kUnsupportedLanguage,  // a requested language has no model
  kRecognitionFailed,    // the engine gave up on the image
  kStopped,              // a stop was requested before the engine finished
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Loads what `request` needs (models, tables) so that the first perform()
  // does not wait for it; optional.
  virtual void prepare(const RecognizeTextRequest& request) { (void)request; }
  // Strips of `image`, from the top, that perform() can read one by one,
  // each cropped out of `image`, and that together give the lines of the
  // whole image; only strips with lines that `request` wants. By default
  // the whole image is one strip.
  virtual std::expected<std::vector<TextStrip>, VisionError> layOut(
      const RecognizeTextRequest& request, const image::Image& image,
      port::StopToken stop) {
    (void)request;
    (void)stop;
    return std::vector<TextStrip>{{.top = 0, .bottom = image.height()}};
  }
  // Performs `request` on `image`; observations in the engine's reading
  // order. When `stop` is requested the engine gives up soon after, with
  // kStopped.
  virtual std::expected<std::vector<RecognizedTextObservation>, VisionError>
  perform(const RecognizeTextRequest& request, const image::Image& image,
          port::StopToken stop) = 0;
};

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TEXT_RECOGNITION_H_
