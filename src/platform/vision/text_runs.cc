#include "platform/vision/text_runs.h"

#include <algorithm>

namespace quendle::vision {

std::vector<std::size_t> RunStarts(std::span<const WordSpan> words,
                                   std::int64_t line_height) {
  if (words.size() < 2 || line_height <= 0) return {};
  std::vector<double> gaps;
  gaps.reserve(words.size() - 1);
  for (std::size_t i = 1; i < words.size(); ++i) {
    gaps.push_back(static_cast<double>(words[i].left - words[i - 1].right));
  }
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  // The lower median: in a line of two labels of two words each, the one
  // wide gap must not count as word spacing.
  const double height = static_cast<double>(line_height);
  const double spacing =
      std::clamp(sorted[(sorted.size() - 1) / 2], 0.0, height);
  const double threshold =
      std::max(kRunGapLineHeights * height, kRunGapSpacings * spacing);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (gaps[i] > threshold) starts.push_back(i + 1);
  }
  return starts;
}

}  // namespace quendle::vision
