#include "platform/vision/text_runs.h"

#include <gtest/gtest.h>

namespace quendle::vision {
namespace {

// A line of words from the lefts and widths of its words, in pixels.
std::vector<WordSpan> Words(
    std::initializer_list<std::pair<std::int64_t, std::int64_t>> words) {
  std::vector<WordSpan> spans;
  for (const auto& [left, width] : words) spans.push_back({left, left + width});
  return spans;
}

TEST(TextRunsTest, SplitsAtGapsMuchWiderThanTheLinesWordSpacing) {
  // Word boxes as Tesseract gives them on the benchmark's images.
  const struct {
    const char* name;
    std::vector<WordSpan> words;
    std::int64_t height;
    std::vector<std::size_t> starts;
  } cases[] = {
      {"printed line, gaps 0.4 h",
       Words({{120, 60}, {193, 150}, {356, 55}, {424, 40}, {477, 130}}),
       32,
       {}},
      {"three labels of two words, one row of a settings screen",
       Words({{320, 36}, {363, 38}, {700, 64}, {771, 40}, {1080, 80}}),
       14,
       {2, 4}},
      {"three labels of one word each",
       Words({{320, 70}, {700, 56}, {1080, 80}}),
       18,
       {1, 2}},
      {"two buttons", Words({{440, 60}, {640, 44}, {691, 75}}), 18, {1}},
      {"table row",
       Words({{120, 130}, {260, 60}, {500, 30}, {880, 50}}),
       26,
       {2, 3}},
      {"justified line, even gaps of 2.4 h",
       Words({{120, 126}, {301, 90}, {446, 54}, {555, 18}, {628, 126}}),
       23,
       {}},
      {"menu bar, gaps 1.4 to 1.8 h",
       Words({{24, 34}, {109, 35}, {195, 40}, {281, 60}}),
       28,
       {}},
      {"one gap a little over 2.5 h among word gaps",
       Words({{0, 50}, {58, 40}, {106, 60}, {237, 40}}),
       28,
       {3}},
      {"one word", Words({{10, 200}}), 30, {}},
      {"overlapping boxes", Words({{10, 100}, {90, 60}, {160, 40}}), 30, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunStarts(c.words, c.height), c.starts) << c.name;
  }
}

TEST(TextRunsTest, NoLineHeightNoSplit) {
  EXPECT_TRUE(RunStarts(Words({{0, 10}, {500, 10}}), 0).empty());
}

}  // namespace
}  // namespace quendle::vision
