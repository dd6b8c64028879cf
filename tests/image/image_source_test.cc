#include "platform/image/image_source.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/image/exif.h"
#include "tests/image/test_images.h"

namespace quendle::image {
namespace {

using foundation::Bytes;
using foundation::Value;
using testing::Convert;
using namespace std::literals;

std::optional<Value> Property(const ImageSource& source, std::string_view key) {
  const auto properties = source.copyProperties(0);
  if (!properties) return std::nullopt;
  const auto it = properties->find(key);
  if (it == properties->end()) return std::nullopt;
  return it->second;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(ImageFormatTest, TellsFormatsBySignatureOnly) {
  EXPECT_EQ(DetectImageFormat(Text("\x89PNG\r\n\x1a\n...."sv)),
            ImageFormat::png);
  EXPECT_EQ(DetectImageFormat(Text("\xff\xd8\xff\xe0"sv)), ImageFormat::jpeg);
  EXPECT_EQ(DetectImageFormat(Text("RIFF\0\0\0\0WEBPVP8 "sv)),
            ImageFormat::webp);
  EXPECT_EQ(DetectImageFormat(Text("GIF89a"sv)), ImageFormat::gif);
  EXPECT_EQ(DetectImageFormat(Text("II*\0"sv)), ImageFormat::tiff);
  EXPECT_EQ(DetectImageFormat(Text("MM\0*"sv)), ImageFormat::tiff);
  EXPECT_EQ(DetectImageFormat(Text("BM"sv)), ImageFormat::bmp);
  EXPECT_EQ(DetectImageFormat(Text("P6\n600 700\n255\n"sv)), ImageFormat::pnm);
  EXPECT_EQ(DetectImageFormat(Text("P1 600"sv)), ImageFormat::pnm);
  EXPECT_EQ(DetectImageFormat(Text("P8\n"sv)), std::nullopt);
  EXPECT_EQ(DetectImageFormat(Text("P6"sv)), std::nullopt);
  EXPECT_EQ(DetectImageFormat(Text("II+\0"sv)), std::nullopt);
  EXPECT_EQ(DetectImageFormat(Text("RIFF\0\0\0\0WAVE"sv)), std::nullopt);
  EXPECT_EQ(DetectImageFormat(Text("\x89PNG"sv)), std::nullopt);
  EXPECT_EQ(DetectImageFormat(Text("data:image/png;base64,"sv)), std::nullopt);
  EXPECT_EQ(DetectImageFormat({}), std::nullopt);
}

struct FormatCase {
  std::string extension;
  ImageFormat format;
  std::string options = "";  // for convert, after the drawing
  friend void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.extension;
  }
};

class EveryFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormatTest, ReadsHeaderAndDecodesFirstImage) {
  // White with one black square, so decoding and cropping can be checked.
  const Bytes file = Convert(
      "-size 600x700 xc:white -fill black -draw 'rectangle 100,200 199,299' " +
          GetParam().options,
      GetParam().extension);
  ASSERT_FALSE(file.empty());
  const auto source = ImageSource::Create(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->format(), GetParam().format);
  EXPECT_EQ(source->count(), 1u);
  foundation::Dictionary expected = {{"PixelWidth", 600}, {"PixelHeight", 700}};
  // A TIFF always says how it is turned.
  if (GetParam().format == ImageFormat::tiff)
    expected.emplace("Orientation", 1);
  EXPECT_EQ(*source->copyProperties(0), expected);
  EXPECT_FALSE(source->copyProperties(1));

  const auto image = source->createImage(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 600);
  EXPECT_EQ(image->height(), 700);
  EXPECT_GT(image->row(10)[4 * 10], 200);   // white
  EXPECT_LT(image->row(250)[4 * 150], 60);  // black

  const auto crop =
      image->cropped({.x = 0, .y = 200, .width = 600, .height = 100});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->height(), 100);
  EXPECT_LT(crop->row(50)[4 * 150], 60);
  EXPECT_GT(crop->row(50)[4 * 300], 200);

  const auto grey = source->createImage(0, PixelFormat::grey8);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->format(), PixelFormat::grey8);
  EXPECT_EQ(grey->bytesPerRow(), 600u);
  EXPECT_GT(grey->row(10)[10], 200);
  EXPECT_LT(grey->row(250)[150], 60);
  EXPECT_EQ(grey->greyAt(150, 250), image->greyAt(150, 250));
}

// A TIFF as convert writes it with `options`.
FormatCase Tiff(std::string options) {
  return {"tif", ImageFormat::tiff, std::move(options)};
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormatTest,
    ::testing::Values(
        FormatCase{"png", ImageFormat::png},
        FormatCase{"jpg", ImageFormat::jpeg},
        FormatCase{"webp", ImageFormat::webp},
        FormatCase{"gif", ImageFormat::gif},
        // TIFF as image programs write it by default, and as fax.
        Tiff("-alpha off -depth 8"),
        Tiff("-alpha off -type TrueColor -compress lzw"),
        Tiff("-monochrome -compress Group4"),
        // As scanners and image programs write them: 16 bits a sample, grey
        // or colour, with or without alpha, in tiles or in planes, and JPEG
        // inside.
        Tiff("-colorspace gray -depth 16 -alpha off"),
        Tiff("-colorspace gray -depth 16 -alpha on"),
        Tiff("-type TrueColor -depth 16 -alpha off"),
        Tiff("-type TrueColorAlpha -depth 16"),
        Tiff("-alpha off -define tiff:tile-geometry=128x128 -compress zip"),
        Tiff("-type TrueColor -interlace plane"),
        Tiff("-type TrueColor -compress jpeg"),
        FormatCase{"bmp", ImageFormat::bmp, "-alpha off -type TrueColor"},
        FormatCase{"bmp", ImageFormat::bmp},
        FormatCase{"ppm", ImageFormat::pnm},
        FormatCase{"pgm", ImageFormat::pnm},
        FormatCase{"pbm", ImageFormat::pnm}),
    [](const auto& info) {
      return info.param.extension + std::to_string(info.index);
    });

// Text drawn on a transparent page reads as it would on paper: a TIFF's
// alpha is laid on white, whether the file stores it premultiplied or not.
TEST(ImageSourceTest, TiffAlphaIsLaidOnWhite) {
  for (const std::string options :
       {"-depth 8", "-type TrueColorAlpha -depth 16",
        "-colorspace gray -depth 16",
        "-colorspace gray -depth 16 -define tiff:tile-geometry=128x128",
        "-colorspace gray -depth 16 -define tiff:alpha=associated",
        "-type TrueColorAlpha -depth 8 -define tiff:alpha=associated"}) {
    SCOPED_TRACE(options);
    const auto source = ImageSource::Create(
        Convert("-size 600x700 xc:none -fill black -draw 'rectangle 100,200 "
                "199,299' -fill 'rgba(0,0,0,0.5)' -draw 'rectangle 300,200 "
                "399,299' -fill black -draw 'rectangle 520,400 579,449' " +
                    options,
                "tif"));
    ASSERT_TRUE(source);
    const auto image = source->createImage(0);
    ASSERT_TRUE(image);
    const auto pixel = [&](std::int64_t x, std::int64_t y) {
      return std::vector<int>(image->row(y) + 4 * x, image->row(y) + 4 * x + 4);
    };
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(150, 250), (std::vector<int>{0, 0, 0, 255}));
    // In the last column of tiles, which the image's edge cuts.
    EXPECT_EQ(pixel(550, 420), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(590, 420), (std::vector<int>{255, 255, 255, 255}));
    const std::vector<int> half = pixel(350, 250);
    EXPECT_NEAR(half[0], 128, 2);
    EXPECT_EQ(half[3], 255);
  }
}

// The same for every format that keeps alpha as it is stored: the grey
// image that recognition reads lays it on white. Text on a transparent
// background is mostly stored as black of no opacity, and read as black it
// would leave nothing to read.
TEST(ImageSourceTest, TransparencyReadsAsPaperInEveryFormat) {
  for (const char* extension : {"png", "webp", "gif", "tif"}) {
    SCOPED_TRACE(extension);
    const auto source = ImageSource::Create(
        Convert("-size 600x700 xc:none -fill black -draw 'rectangle 100,200 "
                "199,299' -fill 'rgba(0,0,0,0.5)' -draw 'rectangle 300,200 "
                "399,299' -define webp:lossless=true",
                extension));
    ASSERT_TRUE(source);
    const auto image = source->createImage(0);
    ASSERT_TRUE(image);
    const auto grey = image->grey();
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->row(10)[10], 255);
    EXPECT_EQ(image->greyAt(10, 10), 255);
    EXPECT_EQ(grey->row(250)[150], 0);
    if (std::string_view(extension) != "gif") {  // GIF has no half opacity
      EXPECT_NEAR(grey->row(250)[350], 128, 2);
      EXPECT_NEAR(image->greyAt(350, 250), 128, 2);
    }
  }
}

TEST(ImageSourceTest, ReadsOrientationFromEveryKindOfExif) {
  const Bytes exif = testing::OrientationExif(6);
  const Bytes png =
      testing::WithPngChunk(testing::WhitePng(600, 700), "eXIf", exif);
  const Bytes jpeg =
      testing::WithJpegExif(Convert("-size 600x700 xc:white", "jpg"),
                            testing::OrientationExif(6, false));
  const Bytes webp = testing::WithWebpExif(
      Convert("-size 600x700 xc:white", "webp"), 600, 700, exif);
  for (const Bytes& file : {png, jpeg, webp}) {
    const auto source = ImageSource::Create(file);
    ASSERT_TRUE(source);
    EXPECT_EQ(Property(*source, kImagePropertyOrientation), Value(6));
    EXPECT_EQ(Property(*source, kImagePropertyPixelWidth), Value(600));
    // The orientation is reported, never applied.
    const auto image = source->createImage(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 600);
  }
}

TEST(ImageSourceTest, ReadsTheOrientationOfATiff) {
  for (const auto& [orient, value] :
       {std::pair{"top-left", 1}, std::pair{"right-top", 6},
        std::pair{"bottom-right", 3}}) {
    const auto source = ImageSource::Create(
        Convert("-size 600x700 xc:white -alpha off -depth 8 -orient "s + orient,
                "tif"));
    ASSERT_TRUE(source);
    EXPECT_EQ(Property(*source, kImagePropertyOrientation), Value(value));
    EXPECT_EQ(source->createImage(0)->width(), 600);
  }
  const auto plain =
      ImageSource::Create(Convert("-size 600x700 xc:white", "bmp"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(Property(*plain, kImagePropertyOrientation), std::nullopt);
}

TEST(ImageSourceTest, CountsTheFramesOfAnimations) {
  const std::string frames = "-size 600x700 xc:white xc:black -depth 8";
  const auto gif = ImageSource::Create(Convert(frames, "gif"));
  const auto webp = ImageSource::Create(Convert(frames, "webp"));
  const auto tiff = ImageSource::Create(Convert(frames, "tif"));
  const auto three_pages =
      ImageSource::Create(Convert(frames + " xc:white", "tif"));
  const Bytes actl = {0, 0, 0, 2, 0, 0, 0, 0};  // two frames, endless
  const auto apng = ImageSource::Create(
      testing::WithPngChunk(testing::WhitePng(600, 700), "acTL", actl));
  for (const auto* source : {&gif, &webp, &tiff, &three_pages, &apng}) {
    ASSERT_TRUE(*source);
    EXPECT_EQ((*source)->count(), 2u);
    EXPECT_EQ(Property(**source, kImagePropertyPixelHeight), Value(700));
  }
}

// A GIF of `frames` one-pixel frames on a 600 x 700 screen, written byte by
// byte: ImageMagick takes far too long to make a long animation.
Bytes ManyFrameGif(std::size_t frames) {
  Bytes gif = Text("GIF89a\x58\x02\xbc\x02\x80\0\0"sv);  // 600 x 700
  const Bytes colours = {0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), colours.begin(), colours.end());
  // Descriptor of a 1 x 1 frame, then its LZW data: clear, 0, end.
  const Bytes frame = {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0};
  gif.reserve(gif.size() + frames * frame.size() + 1);
  for (std::size_t i = 0; i < frames; ++i) {
    gif.insert(gif.end(), frame.begin(), frame.end());
  }
  gif.push_back(0x3b);
  return gif;
}

TEST(ImageSourceTest, CountsImagesOnlyUpToTheSecond) {
  // Walking every frame of this animation took minutes under the sanitizers.
  for (std::size_t frames : {1u, 2u, 3u, 200'000u}) {
    SCOPED_TRACE(frames);
    const auto source = ImageSource::Create(ManyFrameGif(frames));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), std::min<std::size_t>(frames, 2));
    EXPECT_EQ(Property(*source, kImagePropertyPixelWidth), Value(600));
  }
  const auto single = ImageSource::Create(ManyFrameGif(1));
  EXPECT_TRUE(single->createImage(0));
}

TEST(ImageSourceTest, ReportsTheHeaderSizeWithoutDecoding) {
  // IHDR promises 60000 x 60000 pixels that are not there: the header is
  // read, and decoding fails instead of allocating for them.
  Bytes png = testing::WhitePng(600, 700);
  const std::uint8_t huge[4] = {0, 0, 0xea, 0x60};
  std::copy(huge, huge + 4, png.begin() + 16);
  std::copy(huge, huge + 4, png.begin() + 20);
  const auto source = ImageSource::Create(png);
  ASSERT_TRUE(source);
  EXPECT_EQ(Property(*source, kImagePropertyPixelWidth), Value(60000));
  EXPECT_FALSE(source->createImage(0));
}

TEST(ImageSourceTest, RefusesWhatIsNoReadableImage) {
  const Bytes png = testing::WhitePng(600, 700);
  const Bytes jpeg = Convert("-size 600x700 xc:white", "jpg");
  EXPECT_FALSE(ImageSource::Create(Text("not an image at all"sv)));
  EXPECT_FALSE(ImageSource::Create({}));
  EXPECT_FALSE(ImageSource::Create(Bytes(png.begin(), png.begin() + 12)));
  EXPECT_FALSE(ImageSource::Create(Bytes(jpeg.begin(), jpeg.begin() + 4)));
  EXPECT_FALSE(ImageSource::Create(Text("RIFF\x04\0\0\0WEBP"sv)));
  EXPECT_FALSE(ImageSource::Create(Text("GIF89a"sv)));
  EXPECT_FALSE(ImageSource::Create(Text("II*\0\x08\0\0\0"sv)));
  EXPECT_FALSE(ImageSource::Create(Text("BM\0\0"sv)));
  EXPECT_FALSE(ImageSource::Create(Text("P6\n600 700\n"sv)));
  const Bytes bmp = Convert("-size 600x700 xc:white", "bmp");
  EXPECT_FALSE(ImageSource::Create(Bytes(bmp.begin(), bmp.begin() + 20)));

  // A file cut short after its header: described, but not decoded.
  const auto cut = ImageSource::Create(Bytes(png.begin(), png.begin() + 60));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->count(), 1u);
  EXPECT_FALSE(cut->createImage(0));
}

TEST(ImageTest, CropsAreClippedViewsOfTheSamePixels) {
  const Image image = testing::WhiteImage(100, 50);
  testing::FillBlack(image, 10, 20, 11, 21);
  const auto crop =
      image.cropped({.x = 5, .y = 15, .width = 500, .height = 500});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width(), 95);
  EXPECT_EQ(crop->height(), 35);
  EXPECT_EQ(crop->row(5)[4 * 5], 0);
  EXPECT_FALSE(image.cropped({.x = 0, .y = 50, .width = 100, .height = 10}));
  EXPECT_FALSE(image.cropped({.x = 0, .y = 0, .width = 0, .height = 10}));
  EXPECT_FALSE(image.cropped({.x = -20, .y = 0, .width = 10, .height = 10}));
  EXPECT_TRUE(
      image.cropped({.x = INT64_MAX - 1, .y = 0, .width = 10, .height = 10}) ==
      std::nullopt);
}

TEST(ExifTest, ReadsTheOrientationTagOnly) {
  EXPECT_EQ(ExifOrientation(testing::OrientationExif(3)), Value(3));
  EXPECT_EQ(ExifOrientation(testing::OrientationExif(8, false)), Value(8));
  Bytes with_marker = Text("Exif\0\0"sv);
  const Bytes tiff = testing::OrientationExif(1);
  with_marker.insert(with_marker.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(ExifOrientation(with_marker), Value(1));

  Bytes ascii = testing::OrientationExif(0);
  ascii[8 + 2 + 3] = 2;  // type ASCII, count 1, value "\0"
  EXPECT_EQ(ExifOrientation(ascii), Value(""));

  Bytes other_tag = tiff;
  other_tag[8 + 2 + 1] = 0x13;
  EXPECT_EQ(ExifOrientation(other_tag), std::nullopt);
  Bytes bad_directory = tiff;
  bad_directory[7] = 200;
  EXPECT_EQ(ExifOrientation(bad_directory), std::nullopt);
  EXPECT_EQ(ExifOrientation(Bytes(tiff.begin(), tiff.begin() + 14)),
            std::nullopt);
  EXPECT_EQ(ExifOrientation(Text("XX\0*\0\0\0\x08"sv)), std::nullopt);
}

}  // namespace
}  // namespace quendle::image
