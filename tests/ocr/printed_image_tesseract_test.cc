// The real engine on small rendered pages: a few seconds in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ocr/printed_image.h"
#include "ocr/printed_image_reader.h"
#include "platform/foundation/base64.h"
#include "platform/image/image_source.h"
#include "platform/vision/tesseract_text_recognizer.h"
#include "tests/image/test_images.h"

namespace quendle {
namespace {

using foundation::Array;
using foundation::Value;

// `convert` arguments that write `text` with its baseline at `baseline`.
std::string Line(int baseline, const std::string& text) {
  return "-annotate +60+" + std::to_string(baseline) + " '" + text + "' ";
}

const std::string kPage =
    "-size 1000x1400 xc:white -font DejaVu-Sans -pointsize 30 ";

TEST(PrintedImageTesseractTest, ReadsEachLineOnceInBandOrder) {
  // Bands of 480 rows; the second line lies in the overlap of the first two
  // crops, with its centre in the second band.
  const foundation::Bytes png =
      testing::Convert(kPage + Line(1250, "And the last one near the bottom") +
                           Line(505, "This line sits in the overlap") +
                           Line(120, "Printed text in the first band"),
                       "png");
  ASSERT_FALSE(png.empty());
  const Array rows = PrintedImage::read("data:image/png;base64," +
                                        foundation::EncodeBase64(png));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0].find("t"), Value("Printed text in the first band"));
  EXPECT_EQ(*rows[1].find("t"), Value("This line sits in the overlap"));
  EXPECT_EQ(*rows[2].find("t"), Value("And the last one near the bottom"));
  for (const Value& row : rows) {
    const double confidence = *row.find("c")->doubleValue();
    EXPECT_GT(confidence, 0.5);
    EXPECT_LE(confidence, 1.0);
    EXPECT_EQ(static_cast<double>(static_cast<float>(confidence)), confidence);
  }
  // Left, top, right, bottom around the second line's ink, in page pixels.
  const Array& box = *rows[1].find("b")->arrayValue();
  ASSERT_EQ(box.size(), 4u);
  EXPECT_NEAR(*box[0].intValue(), 62, 6);
  EXPECT_NEAR(*box[1].intValue(), 505 - 23, 6);
  EXPECT_NEAR(*box[3].intValue(), 505 + 2, 8);
  EXPECT_GT(*box[2].intValue(), 400);
}

TEST(PrintedImageTesseractTest, LabelsSharingARowAreRowsOfTheirOwn) {
  // Alone in its crop, the row is one line to the engine's layout analysis.
  const foundation::Bytes png = testing::Convert(
      "-size 1440x700 xc:white -font DejaVu-Sans -pointsize 18 "
      "-annotate +320+300 'Text size' -annotate +700+300 'Screen time' "
      "-annotate +1080+300 'Trackpad'",
      "png");
  const Array rows = PrintedImage::read("data:image/png;base64," +
                                        foundation::EncodeBase64(png));
  ASSERT_EQ(rows.size(), 3u);
  const char* texts[] = {"Text size", "Screen time", "Trackpad"};
  const std::int64_t lefts[] = {320, 700, 1080};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(*rows[i].find("t"), Value(texts[i]));
    const Array& box = *rows[i].find("b")->arrayValue();
    EXPECT_NEAR(*box[0].intValue(), lefts[i], 6) << texts[i];
    EXPECT_LT(*box[2].intValue(), lefts[i] + 140) << texts[i];
    EXPECT_NEAR(*box[1].intValue(), 300 - 14, 5) << texts[i];
  }
}

TEST(PrintedImageTesseractTest, ListsLaidOutAlikeAreReadLineByLine) {
  // Lines alike down the page: page layout takes the gaps between their
  // words, which line up, for a column gap, and cuts every line in two.
  std::string list = "-size 1000x700 xc:white -font DejaVu-Sans -pointsize 26 ";
  std::vector<std::string> known;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(100 + i);
    known.push_back("LINE " + n + " quick brown fox jumps over the lazy dog " +
                    n);
    list += Line(60 + 40 * i, known.back());
  }
  const foundation::Bytes png = testing::Convert(list, "png");
  const Array rows = PrintedImage::read("data:image/png;base64," +
                                        foundation::EncodeBase64(png));
  ASSERT_EQ(rows.size(), known.size());
  for (std::size_t i = 0; i < known.size(); ++i) {
    EXPECT_EQ(*rows[i].find("t"), Value(known[i]));
  }
  // The engine handed the whole list at once (the reader hands it a few
  // lines at a time) reads it by lines too.
  const auto image = image::ImageSource::Create(png)->createImage(0);
  ASSERT_TRUE(image);
  const auto lines = vision::CreateTesseractTextRecognizer()->perform(
      ocr::PrintedTextRequest(), *image, {});
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), known.size());
  for (std::size_t i = 0; i < known.size(); ++i) {
    EXPECT_EQ(lines->at(i).topCandidates(1).at(0).string, known[i]);
  }
}

TEST(PrintedImageTesseractTest, ColumnsAreReadOneAfterTheOther) {
  // Two columns whose lines fall between each other's, as on a magazine
  // page: no row is blank across the page. Each line is one row, with its
  // box in its column; each band (658 rows) is read column by column.
  std::string page =
      "-size 1400x1000 xc:white -font DejaVu-Serif -pointsize 26 ";
  std::vector<std::string> known;
  for (int i = 0; i < 18; ++i) {
    known.push_back("Left column line " + std::to_string(10 + i) + " of print");
    known.push_back("Right column line " + std::to_string(40 + i) + " here");
    page += "-annotate +40+" + std::to_string(80 + 44 * i) + " '" +
            known[known.size() - 2] + "' -annotate +760+" +
            std::to_string(102 + 44 * i) + " '" + known.back() + "' ";
  }
  const foundation::Bytes png = testing::Convert(page, "png");
  const Array rows = PrintedImage::read("data:image/png;base64," +
                                        foundation::EncodeBase64(png));
  ASSERT_EQ(rows.size(), known.size());
  std::vector<std::string> read;
  std::int64_t band = 0;
  bool right_begun = false;
  for (const Value& row : rows) {
    const std::string text = *row.find("t")->stringValue();
    read.push_back(text);
    const Array& box = *row.find("b")->arrayValue();
    const bool in_left = text.starts_with("Left");
    EXPECT_EQ(*box[2].intValue() < 700, in_left) << text;
    EXPECT_EQ(*box[0].intValue() > 700, !in_left) << text;
    const std::int64_t row_band =
        (*box[1].intValue() + *box[3].intValue()) / 2 / 658;
    if (row_band != band) right_begun = false;
    band = row_band;
    EXPECT_FALSE(in_left && right_begun) << text;
    right_begun = right_begun || !in_left;
  }
  std::sort(read.begin(), read.end());
  std::sort(known.begin(), known.end());
  EXPECT_EQ(read, known);
}

TEST(TesseractTextRecognizerTest, BoxesHaveTheirOriginAtTheBottomLeft) {
  const auto source = image::ImageSource::Create(testing::Convert(
      "-size 600x300 xc:white -font DejaVu-Sans -pointsize 24 " +
          Line(50, "Near the top"),
      "png"));
  ASSERT_TRUE(source);
  const auto image = source->createImage(0);
  ASSERT_TRUE(image);
  auto recognizer = vision::CreateTesseractTextRecognizer();
  vision::RecognizeTextRequest request = ocr::PrintedTextRequest();

  const auto lines = recognizer->perform(request, *image, {});
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  const vision::RecognizedTextObservation& line = lines->front();
  EXPECT_EQ(line.topCandidates(1).at(0).string, "Near the top");
  EXPECT_GT(line.boundingBox.maxY, 0.85);
  EXPECT_LT(line.boundingBox.minY, line.boundingBox.maxY);
  EXPECT_GT(line.boundingBox.minY, 0.7);

  request.minimumTextHeight = 0.5f;  // lines under 150 pixels are dropped
  EXPECT_EQ(recognizer->perform(request, *image, {})->size(), 0u);

  port::StopSource stop;
  stop.request_stop();
  EXPECT_EQ(recognizer->perform(request, *image, stop.get_token()).error(),
            vision::VisionError::kStopped);

  request.recognitionLanguages = {"xx-XX"};
  EXPECT_EQ(recognizer->perform(request, *image, {}).error(),
            vision::VisionError::kUnsupportedLanguage);
  // The models go in the order the engine reads the three languages best.
  EXPECT_EQ(vision::TesseractLanguages({"en-US", "fr-FR", "de-DE"}),
            "fra+deu+eng");
  EXPECT_EQ(vision::TesseractLanguages({"de-DE", "en-GB", "en-US"}), "deu+eng");
  EXPECT_EQ(vision::TesseractLanguages({"en"}), "eng");
}

}  // namespace
}  // namespace quendle
