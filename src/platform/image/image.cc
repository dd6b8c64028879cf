/*
 * Allocates bitmaps and derives grey copies and crops from them. Only Allocate takes new pixel
 * memory; a crop keeps the shared buffer and merely moves the start pointer and shrinks the size.
 * A crop therefore keeps its parent's row stride, and code that walks pixels must step by
 * bytesPerRow, not by width.
 */
#include "platform/image/image.h"

#include <algorithm>
#include <limits>
#include <new>

namespace quendle::image {

std::optional<Image> Image::Allocate(std::int64_t width, std::int64_t height,
                                     PixelFormat format) {
  // Keeps every byte offset well inside size_t, also on 32-bit targets.
  constexpr std::int64_t kMaxSide = 1 << 16;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    return std::nullopt;
  }
  const std::size_t bytes_per_row =
      static_cast<std::size_t>(width) * (format == PixelFormat::rgba8 ? 4 : 1);
  const std::size_t size = bytes_per_row * static_cast<std::size_t>(height);
  std::shared_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[size]);
  if (pixels == nullptr) return std::nullopt;
  std::uint8_t* data = pixels.get();
  return Image(std::move(pixels), data, format, width, height, bytes_per_row);
}

std::optional<Image> Image::grey() const {
  if (format_ == PixelFormat::grey8) return *this;
  std::optional<Image> grey = Allocate(width_, height_, PixelFormat::grey8);
  if (!grey) return std::nullopt;
  for (std::int64_t y = 0; y < height_; ++y) {
    // Each source row is looked up afresh, because in a crop the next row does not begin where
    // this one ends.
    const std::uint8_t* pixel = row(y);
    std::uint8_t* out = grey->mutableData() + y * grey->bytesPerRow();
    for (std::int64_t x = 0; x < width_; ++x, pixel += 4) {
      *out++ = LuminanceOnWhite(pixel[0], pixel[1], pixel[2], pixel[3]);
    }
  }
  return grey;
}

std::optional<Image> Image::cropped(const PixelRect& rect) const {
  // Clip in 64 bits; the inputs may be anything.
  const std::int64_t x0 = std::clamp<std::int64_t>(rect.x, 0, width_);
  const std::int64_t y0 = std::clamp<std::int64_t>(rect.y, 0, height_);
  // The sum is formed only when it cannot overflow; otherwise the rectangle reaches past the right
  // edge and ends at width_. For a width of 100, x = -10 and width = 30 give x0 = 0 and x1 = 20.
  const std::int64_t x1 =
      rect.width > 0 &&
              rect.x <= std::numeric_limits<std::int64_t>::max() - rect.width
          ? std::clamp<std::int64_t>(rect.x + rect.width, 0, width_)
          : (rect.width > 0 ? width_ : x0);
  const std::int64_t y1 =
      rect.height > 0 &&
              rect.y <= std::numeric_limits<std::int64_t>::max() - rect.height
          ? std::clamp<std::int64_t>(rect.y + rect.height, 0, height_)
          : (rect.height > 0 ? height_ : y0);
  // A width or height of zero or less made the end equal to the start, so it ends here as well.
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  std::uint8_t* data = data_ + static_cast<std::size_t>(y0) * bytes_per_row_ +
                       static_cast<std::size_t>(x0) * bytesPerPixel();
  // Sharing pixels_ keeps the parent's whole buffer alive for as long as the crop exists, however
  // small the crop is.
  return Image(pixels_, data, format_, x1 - x0, y1 - y0, bytes_per_row_);
}

}  // namespace quendle::image
