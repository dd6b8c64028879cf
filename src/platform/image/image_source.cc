#include "platform/image/image_source.h"

#include <algorithm>
#include <string>

namespace quendle::image {

std::optional<ImageSource> ImageSource::Create(foundation::Bytes data) {
  const std::optional<ImageFormat> format = DetectImageFormat(data);
  if (!format) return std::nullopt;
  std::optional<internal::ImageHeader> header;
  switch (*format) {
    case ImageFormat::png:
      header = internal::ReadPngHeader(data);
      break;
    case ImageFormat::jpeg:
      header = internal::ReadJpegHeader(data);
      break;
    case ImageFormat::webp:
      header = internal::ReadWebpHeader(data);
      break;
    case ImageFormat::gif:
      header = internal::ReadGifHeader(data);
      break;
    case ImageFormat::tiff:
      header = internal::ReadTiffHeader(data);
      break;
    case ImageFormat::bmp:
      header = internal::ReadBmpHeader(data);
      break;
    case ImageFormat::pnm:
      header = internal::ReadPnmHeader(data);
      break;
  }
  if (!header) return std::nullopt;
  header->count = std::min(header->count, internal::kCountedImages);
  return ImageSource(std::make_shared<const foundation::Bytes>(std::move(data)),
                     *format, std::move(*header));
}

std::optional<foundation::Dictionary> ImageSource::copyProperties(
    std::size_t index) const {
  if (index != 0 || header_.count == 0) return std::nullopt;
  foundation::Dictionary properties;
  properties.emplace(std::string(kImagePropertyPixelWidth), header_.width);
  properties.emplace(std::string(kImagePropertyPixelHeight), header_.height);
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
  std::optional<Image> image;
  switch (format_) {
    case ImageFormat::png:
      image = internal::DecodePng(data, header_);
      break;
    case ImageFormat::jpeg:
      image = internal::DecodeJpeg(data, header_);
      break;
    case ImageFormat::webp:
      image = internal::DecodeWebp(data, header_);
      break;
    case ImageFormat::gif:
      image = internal::DecodeGif(data, header_);
      break;
    case ImageFormat::tiff:
      image = internal::DecodeTiff(data, header_);
      break;
    case ImageFormat::bmp:
      image = internal::DecodeBmp(data, header_);
      break;
    case ImageFormat::pnm:
      image = internal::DecodePnm(data, header_);
      break;
  }
  // Every decoder makes colour; grey is made from it, so all formats turn
  // grey the same way. The colour image is released on return.
  if (image && format == PixelFormat::grey8) return image->grey();
  return image;
}

}  // namespace quendle::image
