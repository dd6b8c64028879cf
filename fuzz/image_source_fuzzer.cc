// Fuzzes the image decoders straight, with none of the reader's size limits
// but a pixel budget: every format's header reader, and the decoder of any
// image of one frame and at most 1,000,000 pixels, in colour and in grey. A
// decoded image must have the header's size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/image/image_source.h"

namespace {

constexpr std::int64_t kMaxPixels = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using quendle::image::ImageSource;
  const auto source =
      ImageSource::Create(quendle::foundation::Bytes(data, data + size));
  if (!source || source->count() != 1) return 0;
  const auto properties = source->copyProperties(0);
  if (!properties) __builtin_trap();
  const auto integer = [&](std::string_view key) -> const std::int64_t* {
    const auto it = properties->find(key);
    return it == properties->end() ? nullptr : it->second.intValue();
  };
  const std::int64_t* width = integer(quendle::image::kImagePropertyPixelWidth);
  const std::int64_t* height =
      integer(quendle::image::kImagePropertyPixelHeight);
  if (width == nullptr || height == nullptr || *width <= 0 || *height <= 0) {
    __builtin_trap();
  }
  if (*width > kMaxPixels / *height) return 0;
  for (const auto format : {quendle::image::PixelFormat::rgba8,
                            quendle::image::PixelFormat::grey8}) {
    const auto image = source->createImage(0, format);
    if (image && (image->width() != *width || image->height() != *height)) {
      __builtin_trap();
    }
  }
  return 0;
}
