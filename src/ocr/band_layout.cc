#include "ocr/band_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/unicode/unicode.h"

namespace quendle::ocr {
namespace {

// A product cut towards zero; values out of range saturate, and a value that
// is no number gives 0, so that a wild box from an engine cannot overflow.
std::int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

// A speck or a rule can come back as a "line" of spaces; no one reads it.
// Tabs count as spaces here too.
bool IsBlank(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  return unicode::TrimWhitespaceAndNewlines(text).empty();
}

}  // namespace

std::int64_t BandHeight(std::int64_t width) {
  const auto height =
      static_cast<std::int64_t>(0.47 * static_cast<double>(width));
  return std::min(std::max(height, kMinBandHeight), kMaxBandHeight);
}

std::vector<Band> LayOutBands(std::int64_t width, std::int64_t height) {
  const std::int64_t band_height = BandHeight(width);
  std::vector<Band> bands;
  for (std::int64_t start = 0; start < height; start += band_height) {
    bands.push_back({
        .start = start,
        .height = band_height,
        .cropTop = std::max<std::int64_t>(start - kBandOverlap, 0),
        .cropBottom = std::min(start + band_height + kBandOverlap, height),
    });
  }
  return bands;
}

std::optional<foundation::Value> RowForObservation(
    const vision::RecognizedTextObservation& observation, const Band& band,
    std::int64_t image_width, std::int64_t crop_height) {
  const vision::NormalizedRect& box = observation.boundingBox;
  const double crop = static_cast<double>(crop_height);
  const double centre =
      (1 - box.midY()) * crop + static_cast<double>(band.cropTop);
  if (!(centre >= static_cast<double>(band.start) &&
        centre < static_cast<double>(band.start + band.height))) {
    return std::nullopt;
  }
  const std::vector<vision::RecognizedText> best = observation.topCandidates(1);
  if (best.empty()) return std::nullopt;
  if (IsBlank(best.front().string)) return std::nullopt;
  const double width = static_cast<double>(image_width);
  foundation::Array pixels = {
      TruncateToInt64(box.minX * width),
      TruncateToInt64((1 - box.maxY) * crop) + band.cropTop,
      TruncateToInt64(box.maxX * width),
      TruncateToInt64((1 - box.minY) * crop) + band.cropTop,
  };
  return foundation::Value::Object({
      {"t", best.front().string},
      {"c", static_cast<double>(best.front().confidence)},
      {"b", std::move(pixels)},
  });
}

}  // namespace quendle::ocr
