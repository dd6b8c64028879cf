/*
 * Matches the leading bytes against fixed signatures, one format after another, and maps a format
 * to its media subtype. Data too short for a signature simply fails to match it, so empty input
 * gives nullopt.
 */
#include "platform/image/image_format.h"

#include <cstring>

namespace quendle::image {
namespace {

bool StartsWith(std::span<const std::uint8_t> data, std::size_t offset,
                std::string_view magic) {
  // The length is tested first, so memcmp stays inside the data.
  return data.size() >= offset + magic.size() &&
         std::memcmp(data.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> DetectImageFormat(
    std::span<const std::uint8_t> data) {
  if (StartsWith(data, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (StartsWith(data, 0, "\xff\xd8\xff")) return ImageFormat::jpeg;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped; RIFF alone also
  // starts other kinds of file, such as WAVE audio.
  if (StartsWith(data, 0, "RIFF") && StartsWith(data, 8, "WEBP")) {
    return ImageFormat::webp;
  }
  if (StartsWith(data, 0, "GIF87a") || StartsWith(data, 0, "GIF89a")) {
    return ImageFormat::gif;
  }
  // The explicit length keeps the NUL in the signature; without it "MM\0*" would shrink to "MM"
  // and match far more.
  if (StartsWith(data, 0, std::string_view("II*\0", 4)) ||
      StartsWith(data, 0, std::string_view("MM\0*", 4))) {
    return ImageFormat::tiff;
  }
  if (StartsWith(data, 0, "BM")) return ImageFormat::bmp;
  // "P1" to "P7", then the white space before the width.
  if (data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
      (data[2] == ' ' || data[2] == '\t' || data[2] == '\n' ||
       data[2] == '\r')) {
    return ImageFormat::pnm;
  }
  return std::nullopt;
}

std::string_view ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "png";
    case ImageFormat::jpeg:
      return "jpeg";
    case ImageFormat::webp:
      return "webp";
    case ImageFormat::gif:
      return "gif";
    case ImageFormat::tiff:
      return "tiff";
    case ImageFormat::bmp:
      return "bmp";
    case ImageFormat::pnm:
      return "x-portable-anymap";
  }
  return "";
}

}  // namespace quendle::image
