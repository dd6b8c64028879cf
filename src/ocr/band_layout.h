// The geometry of banded recognition: how an image is cut into horizontal
// bands, the crop that each band is recognized in (the band with a margin
// into its neighbours) and the rule that turns a line found in a crop into a
// row of the whole image, or drops it because its centre belongs to another
// band. Pure; any thread.
#ifndef QUENDLE_OCR_BAND_LAYOUT_H_
#define QUENDLE_OCR_BAND_LAYOUT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/vision/text_recognition.h"

namespace quendle::ocr {

inline constexpr std::int64_t kMinBandHeight = 480;
inline constexpr std::int64_t kMaxBandHeight = 1152;
inline constexpr std::int64_t kBandOverlap = 68;

struct Band {
  std::int64_t start = 0;  // the band owns rows [start, start + height)
  std::int64_t height = 0;
  std::int64_t cropTop = 0;  // the crop covers rows [cropTop, cropBottom)
  std::int64_t cropBottom = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

// 47% of the width, kept between kMinBandHeight and kMaxBandHeight.
std::int64_t BandHeight(std::int64_t width);

// The bands of an image, from the top.
std::vector<Band> LayOutBands(std::int64_t width, std::int64_t height);

// The row {"t", "c", "b"} for `observation`, found in the crop of `band`
// whose pixel height is `crop_height`, in an image `image_width` pixels
// wide; nullopt when the line's centre lies outside the band's own rows, or
// the observation has no candidate or only whitespace in its best one.
std::optional<foundation::Value> RowForObservation(
    const vision::RecognizedTextObservation& observation, const Band& band,
    std::int64_t image_width, std::int64_t crop_height);

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_BAND_LAYOUT_H_
