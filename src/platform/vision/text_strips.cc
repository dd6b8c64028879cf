#include "platform/vision/text_strips.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/vision/text_runs.h"

namespace quendle::vision {
namespace {

// Two pieces are one line cut in two when their baselines lie within this
// fraction of the line height, their heights differ by less than this
// ratio, and the gap between them is at most this many word spacings (and
// no wider than a run gap: past that a line falls apart into runs anyway).
constexpr double kBaselineSlack = 0.25;
constexpr double kHeightRatio = 1.4;
constexpr double kGapSpacings = 2.0;
// A word spacing taken for a piece of a single word, in line heights.
constexpr double kDefaultSpacing = 0.5;
// A cut repeats when at least this many lines of a pair of blocks are cut
// alike, and at least this share of the lines of the smaller block.
constexpr std::size_t kRepeatedCuts = 3;
constexpr double kRepeatedShare = 0.5;

std::int64_t Height(const LayoutLine& line) { return line.bottom - line.top; }

bool PiecesOfOneLine(const LayoutLine& left, const LayoutLine& right) {
  if (left.block == right.block) return false;
  const double low = static_cast<double>(std::min(Height(left), Height(right)));
  const double high =
      static_cast<double>(std::max(Height(left), Height(right)));
  if (low <= 0 || high > kHeightRatio * low) return false;
  if (std::abs(static_cast<double>(left.baseline - right.baseline)) >
      kBaselineSlack * high) {
    return false;
  }
  const double gap = static_cast<double>(right.left - left.right);
  if (gap < -kBaselineSlack * high) return false;
  double spacing = kDefaultSpacing * high;
  if (left.wordSpacing || right.wordSpacing) {
    spacing =
        std::max(left.wordSpacing.value_or(0), right.wordSpacing.value_or(0));
  }
  spacing = std::clamp(spacing, 0.0, high);
  return gap <= kGapSpacings * spacing && gap <= kRunGapLineHeights * high;
}

}  // namespace

std::vector<bool> SplitLinePieces(std::span<const LayoutLine> lines) {
  // Every pair of pieces, grouped by the pair of blocks it joins.
  std::map<std::pair<int, int>,
           std::vector<std::pair<std::size_t, std::size_t>>>
      cuts;
  std::map<int, std::size_t> block_lines;
  for (const LayoutLine& line : lines) ++block_lines[line.block];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (lines[i].left < lines[j].left &&
          PiecesOfOneLine(lines[i], lines[j])) {
        cuts[{lines[i].block, lines[j].block}].emplace_back(i, j);
      }
    }
  }
  std::vector<bool> split(lines.size(), false);
  for (const auto& [blocks, pairs] : cuts) {
    const std::size_t smaller =
        std::min(block_lines[blocks.first], block_lines[blocks.second]);
    if (pairs.size() < kRepeatedCuts ||
        static_cast<double>(pairs.size()) <
            kRepeatedShare * static_cast<double>(smaller)) {
      continue;
    }
    for (const auto& [i, j] : pairs) split[i] = split[j] = true;
  }
  return split;
}

std::vector<TextStrip> StripsForLines(
    std::span<const LayoutLine> lines,
    std::optional<RecognizeTextRequest::Rows> wanted, std::int64_t height) {
  const std::vector<bool> split = SplitLinePieces(lines);
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return lines[a].top < lines[b].top;
                   });

  // Lines that overlap in height, directly or through others, form a group,
  // which no strip cuts.
  struct Group {
    std::int64_t top, bottom;
    std::size_t lines = 0;
    bool wanted = false;
    bool split = false;
  };
  std::vector<Group> groups;
  for (const std::size_t i : order) {
    const LayoutLine& line = lines[i];
    if (line.bottom <= line.top) continue;
    // A line's final box can differ a little from its layout box: lines
    // near the range's edges are kept, and the caller decides.
    const double centre = static_cast<double>(line.top + line.bottom) / 2.0;
    const double slack = std::max(8.0, static_cast<double>(Height(line)) / 2.0);
    const bool is_wanted =
        !wanted || (centre + slack >= static_cast<double>(wanted->top) &&
                    centre - slack < static_cast<double>(wanted->bottom));
    if (groups.empty() || line.top >= groups.back().bottom) {
      groups.push_back({line.top, line.bottom});
    }
    Group& group = groups.back();
    group.bottom = std::max(group.bottom, line.bottom);
    ++group.lines;
    group.wanted = group.wanted || is_wanted;
    group.split = group.split || split[i];
  }

  std::vector<TextStrip> strips;
  std::size_t begin = 0;
  while (begin < groups.size()) {
    if (!groups[begin].wanted) {
      ++begin;
      continue;
    }
    std::size_t end = begin, count = 0;
    bool read_as_lines = false;
    while (end < groups.size() && groups[end].wanted &&
           (count == 0 || count + groups[end].lines <= kLinesPerStrip)) {
      count += groups[end].lines;
      read_as_lines = read_as_lines || groups[end].split;
      ++end;
    }
    // The strip reaches to the lines around it, and a few rows into them
    // when they are close, so that the ink of its own lines is whole.
    const std::int64_t above = begin > 0 ? groups[begin - 1].bottom : 0;
    const std::int64_t below = end < groups.size() ? groups[end].top : height;
    strips.push_back({
        .top =
            std::max<std::int64_t>(std::min(above, groups[begin].top - 4), 0),
        .bottom = std::min(std::max(below, groups[end - 1].bottom + 4), height),
        .readAsLines = read_as_lines,
    });
    begin = end;
  }
  return strips;
}

}  // namespace quendle::vision
