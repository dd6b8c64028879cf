// The images with which an outside review stalled the bridge or blew up its
// memory, made at test time: each is small enough to send, and costly to
// decode or read unless the reader bounds it.
#ifndef QUENDLE_TESTS_OCR_REVIEW_IMAGES_H_
#define QUENDLE_TESTS_OCR_REVIEW_IMAGES_H_

#include <functional>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace quendle::testing {

// A white 540x620 PNG whose pixels come after 564 text chunks of `type`
// ("zTXt" or "iTXt"), each of which inflates to just under libpng's
// 8,000,000-byte limit: about 4.4 MB.
foundation::Bytes TextFloodPng(std::string_view type);

// A progressive JPEG of 1600x1600 with `scans` scans, its last refinement
// scan repeated (libjpeg warns about such scans and decodes each one).
foundation::Bytes ManyScanJpeg(int scans);

// A lossless WebP of 1024x1024 whose meta prefix image gives every 4x4
// block a group of prefix codes of its own: 65,536 groups in about 300 KB.
foundation::Bytes ManyGroupWebp();

// A 6000x2000 PNG of 8-pt lines set solid, touching each other.
foundation::Bytes DensePage();

// All of the above, for tests that take each in turn: the name of a test
// case, the image, and the type its data URL declares ("png").
struct ReviewImage {
  const char* name;
  std::function<foundation::Bytes()> make;
  const char* type;
};
std::vector<ReviewImage> ReviewImages();

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_OCR_REVIEW_IMAGES_H_
