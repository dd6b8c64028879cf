// The per-format readers behind ImageSource: each reads a file's header
// (size, image count, orientation) without decoding a pixel, and decodes the
// first image only when its real size is the one the header promised, so
// that the caller's size check bounds every pixel allocation. Pure; any
// thread.
#ifndef QUENDLE_PLATFORM_IMAGE_CODECS_H_
#define QUENDLE_PLATFORM_IMAGE_CODECS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/foundation/value.h"
#include "platform/image/image.h"

namespace quendle::image::internal {

// Images are counted up to this many: "one" or "more than one" is all that
// a caller needs to know.
inline constexpr std::size_t kCountedImages = 2;

struct ImageHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t count = 0;  // at most kCountedImages
  std::optional<foundation::Value> orientation;
};

using Data = std::span<const std::uint8_t>;

std::optional<ImageHeader> ReadPngHeader(Data data);
std::optional<Image> DecodePng(Data data, const ImageHeader& header);

std::optional<ImageHeader> ReadJpegHeader(Data data);
std::optional<Image> DecodeJpeg(Data data, const ImageHeader& header);

std::optional<ImageHeader> ReadWebpHeader(Data data);
std::optional<Image> DecodeWebp(Data data, const ImageHeader& header);

std::optional<ImageHeader> ReadGifHeader(Data data);
std::optional<Image> DecodeGif(Data data, const ImageHeader& header);

std::optional<ImageHeader> ReadTiffHeader(Data data);
std::optional<Image> DecodeTiff(Data data, const ImageHeader& header);

std::optional<ImageHeader> ReadBmpHeader(Data data);
std::optional<Image> DecodeBmp(Data data, const ImageHeader& header);

// Any of the portable formats: bitmap, grey map, pixel map, arbitrary map.
std::optional<ImageHeader> ReadPnmHeader(Data data);
std::optional<Image> DecodePnm(Data data, const ImageHeader& header);

}  // namespace quendle::image::internal

#endif  // QUENDLE_PLATFORM_IMAGE_CODECS_H_
