#include "platform/vision/text_strips.h"

#include <gtest/gtest.h>

#include "tests/image/test_images.h"

namespace quendle::vision {
namespace {

LayoutLine Line(std::int64_t top, std::int64_t bottom, int block = 0,
                std::int64_t left = 0, std::int64_t right = 100,
                std::optional<double> spacing = std::nullopt) {
  return {.left = left,
          .top = top,
          .right = right,
          .bottom = bottom,
          .baseline = bottom,
          .block = block,
          .wordSpacing = spacing};
}

TEST(TextStripsTest, LinesOfInkKeepTheirMarks) {
  const image::Image image = testing::WhiteImage(600, 400);
  testing::FillBlack(image, 10, 20, 300, 50);   // a line
  testing::FillBlack(image, 40, 62, 48, 66);    // an accent, 4 rows above
  testing::FillBlack(image, 10, 70, 300, 100);  // the next line
  testing::FillBlack(image, 10, 160, 300, 190);
  testing::FillBlack(image, 10, 193, 200, 195);  // an underline
  // A faint smudge is no ink.
  for (std::int64_t x = 0; x < 600; ++x) {
    const_cast<std::uint8_t*>(image.row(300))[4 * x] = 230;
  }
  const std::vector<LayoutLine> lines = LinesOfInk(image);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::pair(lines[0].top, lines[0].bottom), std::pair(20L, 50L));
  EXPECT_EQ(std::pair(lines[1].top, lines[1].bottom), std::pair(62L, 100L));
  EXPECT_EQ(std::pair(lines[2].top, lines[2].bottom), std::pair(160L, 195L));
}

TEST(TextStripsTest, StripsHoldAFewLinesAndReachToTheirNeighbours) {
  std::vector<LayoutLine> lines;
  for (std::int64_t i = 0; i < 7; ++i) {
    lines.push_back(Line(40 * i + 10, 40 * i + 30));
  }
  EXPECT_EQ(StripsForLines(lines, std::nullopt, 300),
            (std::vector<TextStrip>{{0, 130}, {110, 250}, {230, 300}}));
  // Lines side by side (columns) share their rows, and are never cut.
  std::vector<LayoutLine> columns = lines;
  columns.push_back(Line(25, 135, 1, 200, 300));
  EXPECT_EQ(StripsForLines(columns, std::nullopt, 300),
            (std::vector<TextStrip>{{0, 170}, {150, 300}}));
  // Only lines that reach into the wanted rows are read; the others bound.
  EXPECT_EQ(StripsForLines(lines, RecognizeTextRequest::Rows{55, 125}, 300),
            (std::vector<TextStrip>{{30, 130}}));
  EXPECT_EQ(StripsForLines(lines, RecognizeTextRequest::Rows{290, 300}, 300),
            (std::vector<TextStrip>{}));
  // A line that reaches into the rows with its centre well outside them
  // is another band's; a run as tall as several lines is read when it
  // reaches in at all.
  EXPECT_EQ(StripsForLines(lines, RecognizeTextRequest::Rows{68, 125}, 300),
            (std::vector<TextStrip>{{70, 130}}));
  const std::vector<LayoutLine> touching = {Line(10, 30), Line(50, 70),
                                            Line(90, 110), Line(130, 250)};
  EXPECT_EQ(StripsForLines(touching, RecognizeTextRequest::Rows{240, 300}, 300),
            (std::vector<TextStrip>{{110, 300}}));
  EXPECT_EQ(StripsForLines({}, std::nullopt, 300), (std::vector<TextStrip>{}));
}

// Two columns of lines of "letters" (strokes 3 pixels wide, 10 apart)
// whose lines do not line up, so that no row is blank across the page,
// sprinkled with dust.
image::Image TwoColumns(std::int64_t gutter, std::int64_t lines) {
  const image::Image image = testing::WhiteImage(1200, 900);
  const auto line = [&](std::int64_t left, std::int64_t right,
                        std::int64_t top) {
    for (std::int64_t x = left; x + 3 <= right; x += 10) {
      testing::FillBlack(image, x, top, x + 3, top + 30);
    }
  };
  for (std::int64_t i = 0; i < lines; ++i) {
    line(50, 550, 20 + 44 * i);
    line(550 + gutter, 1150, 42 + 44 * i);
  }
  for (std::int64_t i = 0; i < 500; ++i) {
    testing::FillBlack(image, i * 7919 % 1200, i * 104729 % 900,
                       i * 7919 % 1200 + 1, i * 104729 % 900 + 1);
  }
  return image;
}

TEST(TextStripsTest, ColumnsWhoseLinesDoNotLineUpAreStrippedOneByOne) {
  const image::Image image = TwoColumns(100, 19);
  const std::vector<TextStrip> strips = StripsOfInk(image, std::nullopt);
  ASSERT_FALSE(strips.empty() || !strips.front().columns);
  // Column by column, each with its half of the gutter, from the top.
  const std::int64_t split = strips.front().columns->right;
  EXPECT_GT(split, 540);
  EXPECT_LT(split, 650);
  const RecognizeTextRequest::Columns left{0, split}, right{split, 1200};
  std::size_t in_left = 0;
  while (in_left < strips.size() && strips[in_left].columns == left) {
    ++in_left;
  }
  ASSERT_GT(in_left, 1u);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    EXPECT_EQ(strips[i].columns, i < in_left ? left : right) << i;
    if (i > 0 && i != in_left) {
      EXPECT_LT(strips[i - 1].top, strips[i].top);
    }
  }
  // Every line lies whole in one strip of its column, and only its lines.
  for (std::int64_t i = 0; i < 19; ++i) {
    for (const auto& [column, top] :
         {std::pair(left, 20 + 44 * i), std::pair(right, 42 + 44 * i)}) {
      int holders = 0;
      for (const TextStrip& strip : strips) {
        holders += strip.columns == column && strip.top <= top &&
                   top + 30 <= strip.bottom;
      }
      EXPECT_EQ(holders, 1) << i;
    }
  }
  // Only the strips of the lines wanted.
  for (const TextStrip& strip :
       StripsOfInk(image, RecognizeTextRequest::Rows{400, 500})) {
    EXPECT_GT(strip.bottom, 400 - 30);
    EXPECT_LT(strip.top, 500 + 30);
  }
}

TEST(TextStripsTest, WithoutAGutterTheInkAcrossThePageDecides) {
  // A gutter narrower than a line is high is a gap between words, however
  // far down it runs; a page of one column has none.
  for (const image::Image& image : {TwoColumns(20, 19), TwoColumns(100, 1)}) {
    EXPECT_EQ(StripsOfInk(image, std::nullopt),
              StripsForLines(LinesOfInk(image), std::nullopt, 900));
  }
}

TEST(TextStripsTest, FindsLinesThatLayoutCutIntoColumns) {
  // Three rows, each a left piece in block 0 and a right one in block 1,
  // with the given gap between them and word spacing 12.
  const auto rows = [](std::int64_t gap, std::int64_t baseline_shift,
                       int count) {
    std::vector<LayoutLine> lines;
    for (int i = 0; i < count; ++i) {
      lines.push_back(Line(40 * i, 40 * i + 30, 0, 10, 400, 12.0));
    }
    for (int i = 0; i < count; ++i) {
      LayoutLine right = Line(40 * i, 40 * i + 30, 1, 400 + gap, 900, 12.0);
      right.baseline += i == 0 ? 0 : baseline_shift;
      lines.push_back(right);
    }
    return lines;
  };
  const struct {
    const char* name;
    std::vector<LayoutLine> lines;
    bool split;
  } cases[] = {
      {"a list cut at a word gap", rows(14, 0, 3), true},
      {"a two-line list", rows(14, 0, 2), true},
      {"columns apart by five word spacings", rows(60, 0, 3), false},
      {"baselines that do not line up", rows(14, 12, 3), false},
      {"a single row beside another", rows(14, 0, 1), false},
  };
  for (const auto& c : cases) {
    const std::vector<bool> pieces = SplitLinePieces(c.lines);
    EXPECT_EQ(std::count(pieces.begin(), pieces.end(), true),
              c.split ? static_cast<long>(c.lines.size()) : 0)
        << c.name;
  }
  // A menu bar beside content lines: one row does not make a list.
  std::vector<LayoutLine> page = {Line(0, 20, 0, 10, 300, 10.0)};
  for (int i = 0; i < 5; ++i) {
    page.push_back(Line(40 * i, 40 * i + 20, 1, 310, 900, 10.0));
  }
  const std::vector<bool> pieces = SplitLinePieces(page);
  EXPECT_EQ(std::count(pieces.begin(), pieces.end(), true), 0);
}

}  // namespace
}  // namespace quendle::vision
