// An image source made from the bytes of an image file: it knows the format
// by the content, how many images the file holds (an animation has more than
// one) and the properties of the first image, all read from the headers
// without decoding a pixel, so that a caller can refuse a file by its size
// before any pixel memory is taken. Decoding happens only on request.
//
// Only the first image can be described or decoded. An ImageSource is
// immutable; any thread may use it, and copies share the bytes.
#ifndef QUENDLE_PLATFORM_IMAGE_IMAGE_SOURCE_H_
#define QUENDLE_PLATFORM_IMAGE_IMAGE_SOURCE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/image/codecs.h"
#include "platform/image/image.h"
#include "platform/image/image_format.h"

namespace quendle::image {

// Keys of the property dictionary. Width and height are integers; the
// orientation is present when the file has one (EXIF), as the file stores
// it, which is usually an integer from 1 to 8.
inline constexpr std::string_view kImagePropertyPixelWidth = "PixelWidth";
inline constexpr std::string_view kImagePropertyPixelHeight = "PixelHeight";
inline constexpr std::string_view kImagePropertyOrientation = "Orientation";

class ImageSource {
 public:
  // nullopt when the bytes are no PNG, JPEG, WebP, GIF, TIFF, BMP or PNM
  // file whose header can be read.
  static std::optional<ImageSource> Create(foundation::Bytes data);

  ImageFormat format() const { return format_; }
  // The number of images (frames) in the file, counted up to two: 0, 1, or 2
  // for a file of more than one image.
  std::size_t count() const { return header_.count; }

  // The properties of image `index`; nullopt for any index but 0 or when
  // the file holds no image.
  std::optional<foundation::Dictionary> copyProperties(std::size_t index) const;

  // Decodes image `index` (only 0) at its full size, as it is stored, never
  // rotated, in `format` (grey for a reader that needs no colour, at a
  // quarter of the memory). nullopt when the data are damaged or do not
  // match the header.
  std::optional<Image> createImage(
      std::size_t index, PixelFormat format = PixelFormat::rgba8) const;

 private:
  ImageSource(std::shared_ptr<const foundation::Bytes> data, ImageFormat format,
              internal::ImageHeader header)
      : data_(std::move(data)), format_(format), header_(std::move(header)) {}

  std::shared_ptr<const foundation::Bytes> data_;
  ImageFormat format_;
  internal::ImageHeader header_;
};

}  // namespace quendle::image

#endif  // QUENDLE_PLATFORM_IMAGE_IMAGE_SOURCE_H_
