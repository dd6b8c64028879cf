// BMP and PNM on Leptonica, which the text recognizer links anyway. The
// header pass reads the image's size without decoding it. Decoding goes
// through 32-bit colour so that every depth, palette and bit order comes out
// the same way.
#include <leptonica/allheaders.h>

#include <memory>
#include <mutex>

#include "platform/image/codecs.h"

namespace quendle::image::internal {
namespace {

// Leptonica reports every damaged file on stderr; a refused image is an
// answer here, not a message. The setting is process-wide, made once.
void SilenceLeptonica() {
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

std::optional<ImageHeader> ReadHeader(Data data) {
  SilenceLeptonica();
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, map = 0;
  if (data.empty() ||
      pixReadHeaderMem(data.data(), data.size(), &format, &width, &height,
                       &bits, &samples, &map) != 0 ||
      width <= 0 || height <= 0) {
    return std::nullopt;
  }
  ImageHeader header;
  header.width = width;
  header.height = height;
  header.count = 1;
  return header;
}

std::optional<Image> Decode(Data data, const ImageHeader& header) {
  SilenceLeptonica();
  const PixPtr pix(pixReadMem(data.data(), data.size()));
  if (!pix || pixGetWidth(pix.get()) != header.width ||
      pixGetHeight(pix.get()) != header.height) {
    return std::nullopt;
  }
  const PixPtr colour(pixConvertTo32(pix.get()));
  if (!colour) return std::nullopt;
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image) return std::nullopt;
  // A 32-bit pixel holds red in its top byte, then green, blue and alpha;
  // the alpha byte means something only with four samples.
  const bool has_alpha = pixGetSpp(colour.get()) == 4;
  const l_uint32* words = pixGetData(colour.get());
  const auto words_per_row = static_cast<std::size_t>(pixGetWpl(colour.get()));
  for (std::int64_t y = 0; y < header.height; ++y) {
    const l_uint32* word = words + static_cast<std::size_t>(y) * words_per_row;
    std::uint8_t* out = image->mutableData() +
                        static_cast<std::size_t>(y) * image->bytesPerRow();
    for (std::int64_t x = 0; x < header.width; ++x, ++word, out += 4) {
      out[0] = static_cast<std::uint8_t>(*word >> 24);
      out[1] = static_cast<std::uint8_t>(*word >> 16);
      out[2] = static_cast<std::uint8_t>(*word >> 8);
      out[3] = has_alpha ? static_cast<std::uint8_t>(*word) : 255;
    }
  }
  return image;
}

std::uint32_t LittleEndian32(Data data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) |
         static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 |
         static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

// Most programs write a BMP with an alpha channel as 32-bit "bit fields"
// whose masks put blue, green and red in the low three bytes: the very
// layout of a plain 32-bit BMP, which is all that Leptonica reads. Such a
// file is read as the plain one it equals; any other is left as it is.
std::optional<foundation::Bytes> AsPlainBmp(Data data) {
  constexpr std::size_t kInfo = 14;  // the file header comes first
  constexpr std::uint32_t kBitFields = 3, kAlphaBitFields = 6;
  if (data.size() < kInfo + 52) return std::nullopt;
  const std::uint32_t info_size = LittleEndian32(data, kInfo);
  const std::uint32_t bits = data[kInfo + 14] | data[kInfo + 15] << 8;
  const std::uint32_t compression = LittleEndian32(data, kInfo + 16);
  if (info_size < 52 || bits != 32 ||
      (compression != kBitFields && compression != kAlphaBitFields) ||
      LittleEndian32(data, kInfo + 40) != 0x00FF0000 ||
      LittleEndian32(data, kInfo + 44) != 0x0000FF00 ||
      LittleEndian32(data, kInfo + 48) != 0x000000FF) {
    return std::nullopt;
  }
  foundation::Bytes plain(data.begin(), data.end());
  plain[kInfo + 16] = 0;  // no compression, the rest of the field is 0
  return plain;
}

}  // namespace

std::optional<ImageHeader> ReadBmpHeader(Data data) {
  if (const std::optional<foundation::Bytes> plain = AsPlainBmp(data)) {
    return ReadHeader(*plain);
  }
  return ReadHeader(data);
}

std::optional<Image> DecodeBmp(Data data, const ImageHeader& header) {
  if (const std::optional<foundation::Bytes> plain = AsPlainBmp(data)) {
    return Decode(*plain, header);
  }
  return Decode(data, header);
}

std::optional<ImageHeader> ReadPnmHeader(Data data) { return ReadHeader(data); }

std::optional<Image> DecodePnm(Data data, const ImageHeader& header) {
  return Decode(data, header);
}

}  // namespace quendle::image::internal
