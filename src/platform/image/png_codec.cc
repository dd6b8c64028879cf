// PNG: the chunk list is walked by hand for IHDR, acTL (animation) and eXIf,
// which libpng would only reach by decoding; pixels come from libpng's
// simplified reader.
#include <png.h>

#include <cstring>

#include "platform/image/codecs.h"
#include "platform/image/exif.h"

namespace quendle::image::internal {
namespace {

constexpr std::size_t kSignatureSize = 8;
// PNG sizes and lengths are at most 2^31 - 1.
constexpr std::uint32_t kMaxPngValue = 0x7fffffff;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Whether every chunk up to IEND fits in the file. libpng takes a chunk's
// length at its word and allocates for it before it finds the file short:
// a file of a few bytes would have it ask for 2 GB.
bool ChunksFitTheFile(Data data) {
  std::size_t offset = kSignatureSize;
  while (offset + 8 <= data.size()) {
    const std::uint32_t length = BigEndian32(data.data() + offset);
    if (length > kMaxPngValue || length > data.size() - offset - 8) {
      return false;
    }
    if (std::memcmp(data.data() + offset + 4, "IEND", 4) == 0) return true;
    offset += 8 + std::size_t{length} + 4;
  }
  return true;
}

}  // namespace

std::optional<ImageHeader> ReadPngHeader(Data data) {
  std::size_t offset = kSignatureSize;
  ImageHeader header;
  bool have_ihdr = false;
  bool seen_idat = false;
  bool seen_exif = false;
  while (offset + 8 <= data.size()) {
    const std::uint32_t length = BigEndian32(data.data() + offset);
    const char* type = reinterpret_cast<const char*>(data.data() + offset + 4);
    if (length > kMaxPngValue || length > data.size() - offset - 8) break;
    const Data body = data.subspan(offset + 8, length);
    if (!have_ihdr) {
      // The first chunk must be a well-formed IHDR, or this is no PNG.
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
        return std::nullopt;
      }
      const std::uint32_t width = BigEndian32(body.data());
      const std::uint32_t height = BigEndian32(body.data() + 4);
      if (width == 0 || height == 0 || width > kMaxPngValue ||
          height > kMaxPngValue) {
        return std::nullopt;
      }
      header.width = width;
      header.height = height;
      header.count = 1;
      have_ihdr = true;
    } else if (std::memcmp(type, "acTL", 4) == 0 && !seen_idat && length == 8) {
      const std::uint32_t frames = BigEndian32(body.data());
      if (frames > 0) header.count = frames;
    } else if (std::memcmp(type, "eXIf", 4) == 0 && !seen_exif) {
      seen_exif = true;
      header.orientation = ExifOrientation(body);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      seen_idat = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    offset += 8 + std::size_t{length} + 4;  // length, type, data, CRC
  }
  if (!have_ihdr) return std::nullopt;
  return header;
}

std::optional<Image> DecodePng(Data data, const ImageHeader& header) {
  if (!ChunksFitTheFile(data)) return std::nullopt;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
    png_image_free(&png);
    return std::nullopt;
  }
  if (png.width != header.width || png.height != header.height) {
    png_image_free(&png);
    return std::nullopt;
  }
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  // finish_read releases the reader whether or not it succeeds.
  if (!png_image_finish_read(&png, nullptr, image->mutableData(),
                             static_cast<png_int_32>(image->bytesPerRow()),
                             nullptr)) {
    return std::nullopt;
  }
  return image;
}

}  // namespace quendle::image::internal
