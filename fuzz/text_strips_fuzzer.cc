// Fuzzes how an image is cut into strips (platform/vision/text_strips.h):
// the first bytes give the image's size and the rows wanted, the rest its
// grey levels, repeated to fill it. Every strip must lie inside the image,
// hold at least one row and, when it has columns, lie inside them; strips
// come from the top within each column. Also fuzzes the finding of line
// pieces on lines made of the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image/image.h"
#include "platform/vision/text_strips.h"

namespace {

using quendle::vision::LayoutLine;
using quendle::vision::RecognizeTextRequest;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 6) return 0;
  // Up to 640 x 512: large enough for columns of lines, small enough for
  // many inputs a second.
  const std::int64_t width = 1 + (data[0] | (data[1] & 1) << 8) % 640;
  const std::int64_t height = 1 + (data[2] | (data[3] & 1) << 8) % 512;
  std::optional<RecognizeTextRequest::Rows> wanted;
  if (data[4] & 1) {
    const std::int64_t top = data[5] * height / 256;
    wanted = RecognizeTextRequest::Rows{.top = top, .bottom = top + height / 2};
  }
  const std::uint8_t* levels = data + 6;
  const std::size_t count = size - 6;
  std::optional<quendle::image::Image> image = quendle::image::Image::Allocate(
      width, height, quendle::image::PixelFormat::grey8);
  if (!image) return 0;
  for (std::int64_t y = 0; y < height; ++y) {
    std::uint8_t* row = image->mutableData() + y * image->bytesPerRow();
    for (std::int64_t x = 0; x < width; ++x) {
      // Runs of a level, so that blank rows and columns come up often.
      const std::size_t at = static_cast<std::size_t>((y * width + x) / 8);
      row[x] = count == 0 ? 255 : levels[at % count] < 128 ? 0 : 255;
    }
  }

  const std::vector<quendle::vision::TextStrip> strips =
      quendle::vision::StripsOfInk(*image, wanted);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const auto& strip = strips[i];
    Check(0 <= strip.top && strip.top < strip.bottom && strip.bottom <= height);
    if (strip.columns) {
      Check(0 <= strip.columns->left &&
            strip.columns->left < strip.columns->right &&
            strip.columns->right <= width);
    }
    if (i > 0 && strips[i - 1].columns == strip.columns) {
      Check(strips[i - 1].top <= strip.top);
    }
  }

  std::vector<LayoutLine> lines;
  for (std::size_t i = 0; i + 6 <= count && lines.size() < 64; i += 6) {
    const std::uint8_t* b = levels + i;
    lines.push_back({.left = b[0],
                     .top = b[1],
                     .right = b[0] + b[2],
                     .bottom = b[1] + b[3] % 64,
                     .baseline = b[1] + b[4] % 64,
                     .block = b[5] % 4,
                     .wordSpacing = b[5] & 4 ? std::optional<double>(b[4] % 16)
                                             : std::nullopt});
  }
  Check(quendle::vision::SplitLinePieces(lines).size() == lines.size());
  return 0;
}
