/*
 * Ties format detection to the matching reader and decoder. Create detects the format, reads the
 * header and only then moves the bytes into shared storage, so a source exists only for data whose
 * header was readable. Later calls answer from that stored header, and createImage picks the codec
 * again by the stored format and hands it the same header to decode against.
 */
#include "platform/image/image_source.h"

#include <algorithm>
#include <string>

namespace quendle::image {
namespace {

// Both functions must belong to one format, since decode relies on the header that readHeader
// produced.
struct Codec {
  std::optional<internal::ImageHeader> (*readHeader)(internal::Data data);
  std::optional<Image> (*decode)(internal::Data data,
                                 const internal::ImageHeader& header);
};

Codec CodecOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return {internal::ReadPngHeader, internal::DecodePng};
    case ImageFormat::jpeg:
      return {internal::ReadJpegHeader, internal::DecodeJpeg};
    case ImageFormat::webp:
      return {internal::ReadWebpHeader, internal::DecodeWebp};
    case ImageFormat::gif:
      return {internal::ReadGifHeader, internal::DecodeGif};
    case ImageFormat::tiff:
      return {internal::ReadTiffHeader, internal::DecodeTiff};
    case ImageFormat::bmp:
      return {internal::ReadBmpHeader, internal::DecodeBmp};
    case ImageFormat::pnm:
      return {internal::ReadPnmHeader, internal::DecodePnm};
  }
  return {internal::ReadPngHeader,
          internal::DecodePng};  // every format is listed above
}

}  // namespace

std::optional<ImageSource> ImageSource::Create(foundation::Bytes data) {
  const std::optional<ImageFormat> format = DetectImageFormat(data);
  if (!format) return std::nullopt;
  std::optional<internal::ImageHeader> header =
      CodecOf(*format).readHeader(data);
  if (!header) return std::nullopt;
  // Holds count to the promised 0, 1 or 2 whatever a reader reports.
  header->count = std::min(header->count, internal::kCountedImages);
  // The bytes are moved, not copied; nothing may read `data` after this point.
  return ImageSource(std::make_shared<const foundation::Bytes>(std::move(data)),
                     *format, std::move(*header));
}

std::optional<foundation::Dictionary> ImageSource::copyProperties(
    std::size_t index) const {
  // A readable header can still come with no image, as when a GIF breaks off before its first
  // frame, so index 0 is not enough by itself.
  if (index != 0 || header_.count == 0) return std::nullopt;
  foundation::Dictionary properties;
  properties.emplace(std::string(kImagePropertyPixelWidth), header_.width);
  properties.emplace(std::string(kImagePropertyPixelHeight), header_.height);
  // Without a stored orientation the key is left out, so callers must expect it to be missing.
  if (header_.orientation) {
    properties.emplace(std::string(kImagePropertyOrientation),
                       *header_.orientation);
  }
  return properties;
}

std::optional<Image> ImageSource::createImage(std::size_t index,
                                              PixelFormat format) const {
  if (index != 0 || header_.count == 0) return std::nullopt;
  const internal::Data data(*data_);
  // An empty result passes through to the caller. For grey, the decoded bitmap and its copy exist
  // together for a moment, and a failed copy gives nullopt although decoding worked.
  std::optional<Image> image = CodecOf(format_).decode(data, header_);
  // Every decoder makes colour; grey is made from it, so all formats turn
  // grey the same way. The colour image is released on return.
  if (image && format == PixelFormat::grey8) return image->grey();
  return image;
}

}  // namespace quendle::image
