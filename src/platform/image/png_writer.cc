/*
 * Encodes an image in memory through libpng's simplified write API, called twice with the same
 * settings: once to learn the size, once to fill a buffer of that size.
 */
#include "platform/image/png_writer.h"

#include <png.h>

#include <cstring>

namespace quendle::image {

std::optional<foundation::Bytes> EncodePng(const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width());
  png.height = static_cast<png_uint_32>(image.height());
  png.format = PNG_FORMAT_RGBA;
  // libpng counts the stride in samples, which at 8 bits are single bytes: 400 for 100 RGBA pixels
  // without a gap.
  const auto stride = static_cast<png_int_32>(image.bytesPerRow());
  // First pass asks for the size, second writes.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.data(), stride,
                                 nullptr)) {
    return std::nullopt;
  }
  foundation::Bytes bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.data(),
                                 stride, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace quendle::image
