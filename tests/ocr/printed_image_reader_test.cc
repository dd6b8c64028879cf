#include "ocr/printed_image_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ocr/band_layout.h"
#include "platform/foundation/base64.h"
#include "tests/image/test_images.h"
#include "tests/ocr/fake_recognizers.h"

namespace quendle::ocr {
namespace {

using foundation::Array;
using foundation::Bytes;
using foundation::EncodeBase64;
using foundation::Value;
using Refusal = PrintedImageRefusal;
using testing::BarRecognizerFactory;
using testing::BarRecognizerOptions;

constexpr std::string_view kPng = "data:image/png;base64";

std::string DataURL(std::string_view prefix, const Bytes& bytes) {
  return std::string(prefix) + "," + EncodeBase64(bytes);
}

std::optional<Refusal> RefusalOf(std::string_view data_url) {
  const auto image = DecodePrintedImage(data_url);
  if (image) return std::nullopt;
  return image.error();
}

// A white image with black bars [left, right) x [top, bottom).
struct Bar {
  std::int64_t left, top, right, bottom;
};
image::Image WithBars(std::int64_t width, std::int64_t height,
                      const std::vector<Bar>& bars) {
  const image::Image image = testing::WhiteImage(width, height);
  for (const Bar& bar : bars) {
    testing::FillBlack(image, bar.left, bar.top, bar.right, bar.bottom);
  }
  return image;
}

Value Row(std::int64_t width, const Bar& bar) {
  return Value::Object({
      {"t", "bar " + std::to_string(width)},
      {"c", static_cast<double>(0.75f)},
      {"b", Array{bar.left, bar.top, bar.right, bar.bottom}},
  });
}

TEST(PrintedImageDataURLTest, RefusesEachFaultAtItsStep) {
  const Bytes png = testing::WhitePng(540, 620);
  const std::string base64 = EncodeBase64(png);
  std::string with_line_break = base64;
  with_line_break.insert(76, "\n");
  std::string unpadded = base64;
  while (unpadded.back() == '=') unpadded.pop_back();
  const struct {
    std::string url;
    std::optional<Refusal> refusal;
  } cases[] = {
      {"", Refusal::kNoComma},
      {"data:image/png;base64", Refusal::kNoComma},
      {"data:image/png;base64," + base64, std::nullopt},
      {"data:image/jpeg;base64," + base64, std::nullopt},  // type not compared
      {"data:image/webp;base64," + base64, std::nullopt},
      {"data:image/gif;base64," + base64, Refusal::kPrefixNotAccepted},
      {"data:image/png," + base64, Refusal::kPrefixNotAccepted},
      {"data:image/PNG;base64," + base64, Refusal::kPrefixNotAccepted},
      {" data:image/png;base64," + base64, Refusal::kPrefixNotAccepted},
      {"data:image/png;base64,", Refusal::kNoImageSource},
      {"data:image/png;base64," + with_line_break, Refusal::kBadBase64},
      {"data:image/png;base64, " + base64, Refusal::kBadBase64},
      {"data:image/png;base64," + unpadded, Refusal::kBadBase64},
      {"data:image/png;base64,aGVsbG8gd29ybGQ=", Refusal::kNoImageSource},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalOf(c.url), c.refusal) << c.url.substr(0, 40);
  }
}

TEST(PrintedImageDataURLTest, LengthLimitComesFirst) {
  // 6,000,000 bytes are examined (and fail later, in base64); one more byte
  // is refused before anything else, even without a comma.
  std::string url = std::string(kPng) + ",";
  url.resize(PrintedImageLimits::maxDataURLBytes, 'A');
  EXPECT_EQ(RefusalOf(url), Refusal::kBadBase64);
  EXPECT_EQ(RefusalOf(url + "A"), Refusal::kDataURLTooLong);
  EXPECT_EQ(RefusalOf(std::string(6'000'001, 'x')), Refusal::kDataURLTooLong);
}

// A small PNG whose header claims another size: the size checks see the
// claim, and decoding (which checks the real size) fails after them.
Bytes PngClaiming(std::int64_t width, std::int64_t height) {
  Bytes png = testing::WhitePng(600, 700);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return png;
}

TEST(PrintedImageDataURLTest, SizeLimits) {
  const struct {
    std::int64_t width, height;
    bool accepted;
  } cases[] = {
      {539, 1000, false},  {540, 620, true},    {540, 619, false},
      {6000, 2000, true},  {6001, 1000, false}, {1000, 8000, true},
      {1000, 8001, false}, {4000, 3000, true},  {4000, 3001, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalOf(DataURL(kPng, PngClaiming(c.width, c.height))),
              c.accepted ? Refusal::kDecodingFailed : Refusal::kSizeOutOfLimits)
        << c.width << " x " << c.height;
  }
  // Real images at the edges are decoded.
  EXPECT_EQ(RefusalOf(DataURL(kPng, testing::WhitePng(540, 620))),
            std::nullopt);
  const auto largest =
      DecodePrintedImage(DataURL(kPng, testing::WhitePng(4000, 3000)));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->width() * largest->height(), 12'000'000);
}

TEST(PrintedImageDataURLTest, OrientationAndFrameCount) {
  const Bytes png = testing::WhitePng(600, 700);
  Bytes ascii_orientation = testing::OrientationExif(0);
  ascii_orientation[8 + 2 + 3] = 2;  // the tag as text, not an integer
  const Bytes two_frames = {0, 0, 0, 2, 0, 0, 0, 0};
  const Bytes one_frame = {0, 0, 0, 1, 0, 0, 0, 0};
  const struct {
    const char* name;
    std::string url;
    std::optional<Refusal> refusal;
  } cases[] = {
      {"orientation 6",
       DataURL(kPng,
               testing::WithPngChunk(png, "eXIf", testing::OrientationExif(6))),
       Refusal::kRotatedOrMirrored},
      {"orientation 1",
       DataURL(kPng,
               testing::WithPngChunk(png, "eXIf", testing::OrientationExif(1))),
       std::nullopt},
      {"orientation not an integer",
       DataURL(kPng, testing::WithPngChunk(png, "eXIf", ascii_orientation)),
       std::nullopt},
      {"jpeg orientation 6",
       DataURL("data:image/jpeg;base64",
               testing::WithJpegExif(
                   testing::Convert("-size 600x700 xc:white", "jpg"),
                   testing::OrientationExif(6))),
       Refusal::kRotatedOrMirrored},
      {"animated png",
       DataURL(kPng, testing::WithPngChunk(png, "acTL", two_frames)),
       Refusal::kNotOneImage},
      {"one-frame animation",
       DataURL(kPng, testing::WithPngChunk(png, "acTL", one_frame)),
       std::nullopt},
      {"animated gif",
       DataURL(kPng,
               testing::Convert("-size 600x700 xc:white xc:black", "gif")),
       Refusal::kNotOneImage},
      {"animated webp",
       DataURL("data:image/webp;base64",
               testing::Convert("-size 600x700 xc:white xc:black", "webp")),
       Refusal::kNotOneImage},
      {"two-page tiff",
       DataURL(kPng, testing::Convert(
                         "-size 600x700 xc:white xc:black -depth 8", "tif")),
       Refusal::kNotOneImage},
      {"tiff orientation 6",
       DataURL(kPng,
               testing::Convert(
                   "-size 600x700 xc:white -depth 8 -orient right-top", "tif")),
       Refusal::kRotatedOrMirrored},
      {"tiff orientation 1",
       DataURL(kPng,
               testing::Convert(
                   "-size 600x700 xc:white -depth 8 -orient top-left", "tif")),
       std::nullopt},
      {"tiff too small",
       DataURL(kPng,
               testing::Convert("-size 539x700 xc:white -depth 8", "tif")),
       Refusal::kSizeOutOfLimits},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalOf(c.url), c.refusal) << c.name;
  }
}

TEST(BandLayoutTest, BandHeightsAndCrops) {
  EXPECT_EQ(BandHeight(1000), 480);  // 470 raised
  EXPECT_EQ(BandHeight(2000), 940);
  EXPECT_EQ(BandHeight(3000), 1152);  // 1410 lowered
  EXPECT_EQ(
      LayOutBands(2000, 2000),
      (std::vector<Band>{
          {0, 940, 0, 1008}, {940, 940, 872, 1948}, {1880, 940, 1812, 2000}}));
  EXPECT_EQ(LayOutBands(3000, 1152).size(), 1u);
  EXPECT_EQ(LayOutBands(3000, 1153).size(), 2u);
  EXPECT_EQ(LayOutBands(540, 8000).size(), 17u);
}

class PrintedImageBandsTest : public ::testing::Test {
 protected:
  std::expected<Array, Refusal> Recognize(const image::Image& image,
                                          std::size_t threads = 2) {
    RecognitionWorkers workers(threads, BarRecognizerFactory(options_));
    return RecognizePrintedImage(image, workers);
  }
  BarRecognizerOptions options_;
};

TEST_F(PrintedImageBandsTest, CropsReachIntoTheNeighbours) {
  Recognize(WithBars(1000, 1400, {}), 1);
  // Bands of 480: crops [0, 548), [412, 1028), [892, 1400).
  EXPECT_EQ(options_.log->cropHeights,
            (std::vector<std::int64_t>{548, 616, 508}));
  options_.log->cropHeights.clear();
  Recognize(WithBars(3000, 2000, {}), 1);
  EXPECT_EQ(options_.log->cropHeights, (std::vector<std::int64_t>{1220, 916}));
}

TEST_F(PrintedImageBandsTest,
       LineInTheOverlapIsReportedOnceByTheBandOfItsCentre) {
  // Both bars lie in the overlap [412, 548) of the first two crops; the
  // first has its centre (475) in band 0, the second (515) in band 1.
  const Bar in_band0 = {100, 460, 400, 490};
  const Bar in_band1 = {100, 500, 500, 530};
  const Bar late = {50, 1300, 250, 1320};
  EXPECT_EQ(Recognize(WithBars(1000, 1400, {late, in_band1, in_band0})),
            (Array{Row(300, in_band0), Row(400, in_band1), Row(200, late)}));
}

TEST_F(PrintedImageBandsTest, RowsAreInBandOrderWhateverTheThreads) {
  std::vector<Bar> bars;
  for (std::int64_t top = 10; top + 20 < 2400; top += 37) {
    bars.push_back({top % 300, top, top % 300 + 100 + top % 211, top + 20});
  }
  const image::Image image = WithBars(1080, 2400, bars);
  const Array one_thread = Recognize(image, 1).value();
  ASSERT_EQ(one_thread.size(), bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(one_thread[i].find("b")->arrayValue()->at(1), Value(bars[i].top));
  }
  EXPECT_EQ(Recognize(image, 4), one_thread);
  // Bands cut into strips of two lines, read on any thread, give the same.
  options_.bars_per_strip = 2;
  EXPECT_EQ(Recognize(image, 4), one_thread);
  EXPECT_EQ(Recognize(image, 1), one_thread);
}

TEST_F(PrintedImageBandsTest, StripsOfABandRunSideBySideAndKeepTheirOrder) {
  // One band of 24 bars in strips of 3: two strips must be in recognition
  // at the same time, or the calls wait here in vain.
  std::vector<Bar> bars;
  for (std::int64_t i = 0; i < 24; ++i) {
    bars.push_back({10 + 7 * i, 20 + 40 * i, 300 + 5 * i, 40 + 40 * i});
  }
  const image::Image image = WithBars(3000, 1000, bars);
  options_.bars_per_strip = 3;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool together = false;
  options_.after_call = [&] {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    if (changed.wait_for(lock, std::chrono::seconds(5),
                         [&] { return inside >= 2 || together; })) {
      together = true;
    }
    --inside;
  };
  const Array rows = Recognize(image, 2).value();
  EXPECT_TRUE(together);
  EXPECT_EQ(options_.log->calls, 8);
  EXPECT_EQ(options_.log->layouts, 1);
  ASSERT_EQ(rows.size(), bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(rows[i], Row(bars[i].right - bars[i].left, bars[i]));
  }
}

TEST_F(PrintedImageBandsTest, MoreThan450RowsGiveNone) {
  const auto bars = [](int count) {
    std::vector<Bar> list;
    for (int i = 0; i < count; ++i) list.push_back({10, 3 * i, 110, 3 * i + 2});
    return list;
  };
  EXPECT_EQ(Recognize(WithBars(1000, 1400, bars(450)))->size(), 450u);
  EXPECT_EQ(Recognize(WithBars(1000, 1400, bars(451))).error(),
            Refusal::kTooManyRows);
}

TEST_F(PrintedImageBandsTest, BlankRowsAreDroppedAndNotCounted) {
  // 450 lines and two marks read as whitespace only: all 450 come back.
  std::vector<Bar> bars;
  for (int i = 0; i < 450; ++i) bars.push_back({10, 3 * i, 110, 3 * i + 2});
  const Bar blank = {10, 1360, 17, 1362};
  options_.odd_width = 7;
  for (const std::string blank_text : {" ", "\xC2\xA0\n\t \xE2\x80\x83"}) {
    options_.odd_text = blank_text;
    std::vector<Bar> with_blanks = bars;
    with_blanks.insert(with_blanks.begin() + 200, {10, 1350, 17, 1352});
    with_blanks.push_back(blank);
    const auto rows = Recognize(WithBars(1000, 1400, with_blanks));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 450u);
  }
  // Text with whitespace around it is a row, kept as it was read.
  options_.odd_text = " x ";
  const Bar odd = {10, 100, 17, 102};
  EXPECT_EQ(*Recognize(WithBars(1000, 1400, {odd}))->at(0).find("t"),
            Value(" x "));
}

TEST_F(PrintedImageBandsTest, AFailedBandGivesNone) {
  const image::Image image = WithBars(1000, 1400, {{10, 10, 100, 30}});
  options_.fail_on_call = 3;
  EXPECT_EQ(Recognize(image).error(), Refusal::kRecognitionFailed);

  RecognitionWorkers no_engine(2, [] { return nullptr; });
  EXPECT_EQ(RecognizePrintedImage(image, no_engine).error(),
            Refusal::kRecognitionFailed);
}

TEST_F(PrintedImageBandsTest, NothingBeginsAfterTheDeadline) {
  // Each layout takes 2 s of the fake clock. Two bands begin at 0 and 2 s
  // and their strips at 4 s. Of four, the fourth would begin at 6 s, when
  // the budget is used up, and so would the strips of the other three.
  std::atomic<int> seconds = 0;
  options_.after_layout = [&] { seconds += 2; };
  const UptimeClock clock = [&] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds));
  };
  RecognitionWorkers workers(1, BarRecognizerFactory(options_));
  const Bar bar = {10, 10, 100, 30};
  EXPECT_EQ(RecognizePrintedImage(WithBars(1000, 960, {bar}), workers, clock),
            Array{Row(90, bar)});
  EXPECT_EQ(options_.log->layouts, 2);
  const int calls = options_.log->calls;
  seconds = 0;
  EXPECT_EQ(RecognizePrintedImage(WithBars(1000, 1441, {bar}), workers, clock)
                .error(),
            Refusal::kOutOfTime);
  EXPECT_EQ(options_.log->layouts, 5);    // the fourth band never began
  EXPECT_EQ(options_.log->calls, calls);  // nor did a strip
}

// The budget runs from the call, decoding included: an image whose decoding
// ends after the deadline begins no band.
TEST_F(PrintedImageBandsTest, TheBudgetRunsFromTheDataURL) {
  const foundation::Bytes png = testing::Convert(
      "-size 800x700 xc:white -fill black -draw 'rectangle 100,300 399,329'",
      "png");
  RecognitionWorkers workers(1, BarRecognizerFactory(options_));
  std::atomic<int> reads = 0;
  // The clock reads 0 s at admission and 6 s from then on.
  const UptimeClock clock = [&] {
    return std::chrono::steady_clock::time_point(
        std::chrono::seconds(reads++ == 0 ? 0 : 6));
  };
  EXPECT_EQ(
      ReadPrintedImageOrRefusal(DataURL(kPng, png), workers, clock).error(),
      Refusal::kOutOfTime);
  EXPECT_EQ(options_.log->layouts, 0);
  EXPECT_EQ(ReadPrintedImage(DataURL(kPng, png), workers).size(), 1u);
}

// The gate's calls run until the test lets them go: whether the reader
// answers before they return is then up to the reader alone.
class PrintedImageDeadlineTest : public ::testing::Test {
 protected:
  void TearDown() override { gate_->open(); }

  std::future<std::expected<Array, Refusal>> Read(std::int64_t height) {
    return std::async(std::launch::async, [this, height] {
      return RecognizePrintedImage(WithBars(1000, height, {}), workers_,
                                   clock_);
    });
  }
  void PassTheDeadline() { seconds_ = 6; }

  std::shared_ptr<testing::Gate> gate_ = std::make_shared<testing::Gate>();
  std::atomic<int> seconds_ = 0;
  const UptimeClock clock_ = [this] {
    return std::chrono::steady_clock::time_point(
        std::chrono::seconds(seconds_.load()));
  };
  RecognitionWorkers workers_{2, testing::GateRecognizerFactory(gate_)};
};

TEST_F(PrintedImageDeadlineTest, BandsNotBegunAtTheDeadlineStopTheRest) {
  // Three bands on two threads: the third has not begun when the budget is
  // used up, so the answer is the empty list, given without waiting for the
  // two bands that run, which are asked to stop.
  auto reading = Read(1400);
  gate_->waitForBegun(2);
  PassTheDeadline();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  EXPECT_EQ(reading.get().error(), Refusal::kOutOfTime);
  // The two stopped bands still run after the answer; the pool is idle (and
  // a process may end) only once they have returned.
  EXPECT_FALSE(workers_.waitUntilIdle(std::chrono::milliseconds(20)));
  gate_->open();
  gate_->waitForFinished(2);
  EXPECT_TRUE(workers_.waitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(gate_->stopped(), 2);
  EXPECT_EQ(gate_->begun(), 2);  // the third band never began
}

TEST_F(PrintedImageDeadlineTest, BandsRunningAtTheDeadlineAreStopped) {
  // A dense band can keep the engine busy for a minute: one that has begun
  // is stopped at the deadline too, and the answer goes out at once.
  auto reading = Read(960);  // two bands, both begun
  gate_->waitForBegun(2);
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)),
            std::future_status::timeout);
  PassTheDeadline();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  EXPECT_EQ(reading.get().error(), Refusal::kOutOfTime);
  gate_->open();
  gate_->waitForFinished(2);
  EXPECT_EQ(gate_->stopped(), 2);
}

TEST_F(PrintedImageBandsTest, ReadsEveryFormatFromDataURLs) {
  const std::string draw =
      "-size 800x700 xc:white -fill black -draw 'rectangle 100,300 399,329'";
  RecognitionWorkers workers(2, BarRecognizerFactory(options_));
  for (const auto& [prefix, extension] :
       {std::pair{"data:image/jpeg;base64", "jpg"},
        std::pair{"data:image/webp;base64", "webp"}}) {
    const Array rows = ReadPrintedImage(
        DataURL(prefix, testing::Convert(draw, extension)), workers);
    ASSERT_EQ(rows.size(), 1u) << extension;
    EXPECT_EQ(*rows[0].find("b"), Value(Array{100, 300, 400, 330}))
        << extension;
  }
  // The bytes tell the format, whatever the prefix says; PNM in its binary
  // and its plain text forms.
  for (const std::string extension : {"tif", "bmp", "ppm", "pgm", "pbm"}) {
    for (const auto prefix : {"data:image/png;base64", "data:image/jpeg;base64",
                              "data:image/webp;base64"}) {
      const std::string url =
          DataURL(prefix, testing::Convert(draw + " -depth 8", extension));
      const Array rows = ReadPrintedImage(url, workers);
      ASSERT_EQ(rows.size(), 1u) << extension << " " << prefix;
      EXPECT_EQ(*rows[0].find("b"), Value(Array{100, 300, 400, 330}))
          << extension;
    }
  }
  const Array plain = ReadPrintedImage(
      DataURL(kPng, testing::Convert("-compress none " + draw, "pgm")),
      workers);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(ReadPrintedImage("data:image/png;base64,", workers), Array{});
}

}  // namespace
}  // namespace quendle::ocr
