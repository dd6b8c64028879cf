// A decoded bitmap: 8-bit RGBA pixels (alpha not premultiplied) or 8-bit grey
// levels, rows from the top. Images are immutable once made and share their
// pixel memory: a crop is a view into its parent's pixels, so cropping never
// copies. Any thread may read an Image; copies are cheap.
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

enum class PixelFormat { rgba8, grey8 };

// The grey level of a colour, with the weights of the usual image libraries
// (0.3, 0.5, 0.2), rounded to the nearest level as Leptonica rounds it, so
// that a colour image turns grey as it would elsewhere: text recognition
// can hang on one level (an approximation in 256ths read "août" as "aoüt"
// on a banner that the tesseract tool reads right).
inline std::uint8_t Luminance(std::uint8_t red, std::uint8_t green,
                              std::uint8_t blue) {
  return static_cast<std::uint8_t>((3 * red + 5 * green + 2 * blue + 5) / 10);
}

// The grey level of a pixel of straight (not premultiplied) alpha laid on
// white, as a page shows it: text drawn on a transparent background is
// often stored as black pixels of no opacity, which must read as paper.
inline std::uint8_t LuminanceOnWhite(std::uint8_t red, std::uint8_t green,
                                     std::uint8_t blue, std::uint8_t alpha) {
  const std::uint32_t level = Luminance(red, green, blue);
  if (alpha == 255) return static_cast<std::uint8_t>(level);
  return static_cast<std::uint8_t>(
      (level * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

class Image {
 public:
  // A new image with uninitialised pixels, for a decoder to fill; nullopt if
  // the size is not positive or the memory cannot be had.
  static std::optional<Image> Allocate(std::int64_t width, std::int64_t height,
                                       PixelFormat format = PixelFormat::rgba8);

  // A grey copy, alpha laid on white (or the image itself when it is grey
  // already).
  std::optional<Image> grey() const;

  PixelFormat format() const { return format_; }
  std::size_t bytesPerPixel() const {
    return format_ == PixelFormat::rgba8 ? 4 : 1;
  }
  // The grey level at (x, y), for either format, alpha laid on white.
  std::uint8_t greyAt(std::int64_t x, std::int64_t y) const {
    const std::uint8_t* pixel =
        row(y) + static_cast<std::size_t>(x) * bytesPerPixel();
    return format_ == PixelFormat::grey8
               ? pixel[0]
               : LuminanceOnWhite(pixel[0], pixel[1], pixel[2], pixel[3]);
  }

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
        PixelFormat format, std::int64_t width, std::int64_t height,
        std::size_t bytes_per_row)
      : pixels_(std::move(pixels)),
        data_(data),
        format_(format),
        width_(width),
        height_(height),
        bytes_per_row_(bytes_per_row) {}

  std::shared_ptr<std::uint8_t[]> pixels_;
  std::uint8_t* data_;
  PixelFormat format_;
  std::int64_t width_;
  std::int64_t height_;
  std::size_t bytes_per_row_;
};

}  // namespace quendle::image

#endif  // QUENDLE_PLATFORM_IMAGE_IMAGE_H_
