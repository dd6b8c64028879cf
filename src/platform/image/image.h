// A decoded bitmap: 8-bit RGBA pixels, alpha not premultiplied, rows from the
// top. Images are immutable once made and share their pixel memory: a crop is
// a view into its parent's pixels, so cropping never copies. Any thread may
// read an Image; copies are cheap.
#ifndef QUENDLE_PLATFORM_IMAGE_IMAGE_H_
#define QUENDLE_PLATFORM_IMAGE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace quendle::image {

// A rectangle in pixels, origin at the top-left corner, y growing downwards.
struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class Image {
 public:
  static constexpr std::size_t kBytesPerPixel = 4;

  // A new image with uninitialised pixels, for a decoder to fill; nullopt if
  // the size is not positive or the memory cannot be had.
  static std::optional<Image> Allocate(std::int64_t width, std::int64_t height);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::size_t bytesPerRow() const { return bytes_per_row_; }
  const std::uint8_t* data() const { return data_; }
  const std::uint8_t* row(std::int64_t y) const {
    return data_ + static_cast<std::size_t>(y) * bytes_per_row_;
  }

  // Only for the code that fills a freshly allocated image.
  std::uint8_t* mutableData() const { return data_; }

  // The part of the image inside `rect`, which is first clipped to the
  // image's bounds; nullopt when nothing is left.
  std::optional<Image> cropped(const PixelRect& rect) const;

 private:
  Image(std::shared_ptr<std::uint8_t[]> pixels, std::uint8_t* data,
        std::int64_t width, std::int64_t height, std::size_t bytes_per_row)
      : pixels_(std::move(pixels)),
        data_(data),
        width_(width),
        height_(height),
        bytes_per_row_(bytes_per_row) {}

  std::shared_ptr<std::uint8_t[]> pixels_;
  std::uint8_t* data_;
  std::int64_t width_;
  std::int64_t height_;
  std::size_t bytes_per_row_;
};

}  // namespace quendle::image

#endif  // QUENDLE_PLATFORM_IMAGE_IMAGE_H_
