// Writes an Image as an 8-bit RGBA PNG file in memory, with libpng. Pure;
// any thread.
#ifndef QUENDLE_PLATFORM_IMAGE_PNG_WRITER_H_
#define QUENDLE_PLATFORM_IMAGE_PNG_WRITER_H_

#include <optional>

#include "platform/foundation/value.h"
#include "platform/image/image.h"

namespace quendle::image {

std::optional<foundation::Bytes> EncodePng(const Image& image);

}  // namespace quendle::image

#endif  // QUENDLE_PLATFORM_IMAGE_PNG_WRITER_H_
