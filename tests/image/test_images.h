// Image files for tests, made at test time: blank or drawn bitmaps written
// as PNG, files converted by ImageMagick's `convert`, and byte surgery that
// adds EXIF orientation or animation chunks to a file.
#ifndef QUENDLE_TESTS_IMAGE_TEST_IMAGES_H_
#define QUENDLE_TESTS_IMAGE_TEST_IMAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/image/image.h"

namespace quendle::testing {

using foundation::Bytes;

// A white opaque image.
image::Image WhiteImage(std::int64_t width, std::int64_t height);
// Paints rows [top, bottom) and columns [left, right) black.
void FillBlack(const image::Image& image, std::int64_t left, std::int64_t top,
               std::int64_t right, std::int64_t bottom);

Bytes Png(const image::Image& image);
Bytes WhitePng(std::int64_t width, std::int64_t height);

// Runs `convert ARGUMENTS OUT.EXTENSION` and returns the file; empty when
// convert fails.
Bytes Convert(const std::string& arguments, std::string_view extension);

// A TIFF block whose first directory holds the orientation tag as a SHORT.
Bytes OrientationExif(std::uint16_t orientation, bool big_endian = true);

// `png` with a chunk of `type` inserted right after IHDR.
Bytes WithPngChunk(const Bytes& png, std::string_view type, const Bytes& body);
// `jpeg` with an APP1 Exif segment right after the start marker.
Bytes WithJpegExif(const Bytes& jpeg, const Bytes& tiff);
// A simple (VP8 or VP8L) `webp` rewrapped in an extended container with an
// EXIF chunk.
Bytes WithWebpExif(const Bytes& webp, std::int64_t width, std::int64_t height,
                   const Bytes& tiff);

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_IMAGE_TEST_IMAGES_H_
