// PNG pixels come out the same whatever the file's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/image/image_source.h"
#include "tests/image/test_images.h"

namespace quendle::image {
namespace {

// libpng's simplified reader, used before, got 16-bit interlaced files
// wrong by up to 255 levels.
TEST(PngDecodingTest, InterlacedFilesDecodeAsTheirPlainTwins) {
  const std::string drawing =
      "-size 600x640 gradient:white-navy -fill red -draw 'circle 300,300 "
      "300,400' ";
  for (const std::string depth : {"-depth 8", "-depth 16"}) {
    SCOPED_TRACE(depth);
    const auto plain =
        ImageSource::Create(testing::Convert(drawing + depth, "png"));
    const auto interlaced = ImageSource::Create(
        testing::Convert(drawing + depth + " -interlace PNG", "png"));
    ASSERT_TRUE(plain && interlaced);
    const auto a = plain->createImage(0);
    const auto b = interlaced->createImage(0);
    ASSERT_TRUE(a && b);
    for (std::int64_t y = 0; y < a->height(); ++y) {
      ASSERT_EQ(std::memcmp(a->row(y), b->row(y), a->bytesPerRow()), 0)
          << "row " << y;
    }
  }
}

}  // namespace
}  // namespace quendle::image
