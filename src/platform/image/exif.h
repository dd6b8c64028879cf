// The orientation tag of an EXIF block (a TIFF structure, optionally behind
// the "Exif\0\0" marker that JPEG files put in front of it). Reads only the
// first image directory and checks every offset against the block. Pure; any
// thread.
#ifndef QUENDLE_PLATFORM_IMAGE_EXIF_H_
#define QUENDLE_PLATFORM_IMAGE_EXIF_H_

#include <cstdint>
#include <optional>
#include <span>

#include "platform/foundation/value.h"

namespace quendle::image {

// The orientation as the file stores it: an integer for the integer TIFF
// types, a number for the rational ones, a text for ASCII; nullopt when the
// block is malformed or has no orientation tag.
std::optional<foundation::Value> ExifOrientation(
    std::span<const std::uint8_t> exif);

}  // namespace quendle::image

#endif  // QUENDLE_PLATFORM_IMAGE_EXIF_H_
