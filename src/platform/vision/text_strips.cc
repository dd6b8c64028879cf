#include "platform/vision/text_strips.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
constexpr std::size_t kRepeatedCuts = 2;
constexpr double kRepeatedShare = 0.5;
// Runs of ink closer than this many times the taller one's height are one
// line; a run lower than this share of a line's height, and closer to it
// than this many line heights, is a mark of that line.
constexpr double kCloseRuns = 0.25;
constexpr double kMarkHeight = 0.4;
constexpr double kMarkGap = 0.5;
// How far, in rows, a line's centre may lie outside the wanted rows, and
// how much taller than the usual line a run of ink must be to be taken for
// lines that touch.
constexpr double kCentreSlack = 6;
constexpr double kTallRun = 1.6;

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

std::vector<LayoutLine> LinesOfInk(const image::Image& image) {
  std::vector<LayoutLine> runs;
  std::int64_t top = -1;
  for (std::int64_t y = 0; y <= image.height(); ++y) {
    bool ink = false;
    if (y < image.height()) {
      std::uint8_t low = 255, high = 0;
      for (std::int64_t x = 0; x < image.width(); ++x) {
        const std::uint8_t level = image.greyAt(x, y);
        low = std::min(low, level);
        high = std::max(high, level);
      }
      ink = high - low >= kInkContrast;
    }
    if (ink && top < 0) top = y;
    if (!ink && top >= 0) {
      runs.push_back({.left = 0,
                      .top = top,
                      .right = image.width(),
                      .bottom = y,
                      .baseline = y,
                      .block = 0,
                      .wordSpacing = std::nullopt});
      top = -1;
    }
  }
  // Runs close together, for their height, are one line; a mark much lower
  // than a line and close to it (an accent, a dot, an underline) goes with
  // the nearer of the lines around it.
  const auto close = [](const LayoutLine& a, const LayoutLine& b,
                        std::int64_t gap) {
    return static_cast<double>(gap) <
           kCloseRuns * static_cast<double>(std::max(Height(a), Height(b)));
  };
  const auto mark_of = [](const LayoutLine& mark, const LayoutLine& line,
                          std::int64_t gap) {
    const double height = static_cast<double>(Height(line));
    return static_cast<double>(Height(mark)) < kMarkHeight * height &&
           static_cast<double>(gap) < kMarkGap * height;
  };
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  std::vector<LayoutLine> lines;
  std::optional<std::int64_t> carried_top;  // of a mark for the next run
  for (std::size_t i = 0; i < runs.size(); ++i) {
    LayoutLine run = runs[i];
    if (carried_top) run.top = *std::exchange(carried_top, std::nullopt);
    const std::int64_t gap_above =
        lines.empty() ? kFar : run.top - lines.back().bottom;
    const std::int64_t gap_below =
        i + 1 < runs.size() ? runs[i + 1].top - run.bottom : kFar;
    if (!lines.empty() && (close(lines.back(), run, gap_above) ||
                           (mark_of(run, lines.back(), gap_above) &&
                            (i + 1 == runs.size() || gap_above < gap_below ||
                             !mark_of(run, runs[i + 1], gap_below))))) {
      lines.back().bottom = lines.back().baseline = run.bottom;
      continue;
    }
    if (i + 1 < runs.size() && mark_of(run, runs[i + 1], gap_below)) {
      carried_top = run.top;
      continue;
    }
    lines.push_back(run);
  }
  return lines;
}

std::vector<TextStrip> StripsForLines(
    std::span<const LayoutLine> lines,
    std::optional<RecognizeTextRequest::Rows> wanted, std::int64_t height) {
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
  };
  // A line is wanted when its centre lies in the wanted rows, give or take
  // a few: its final box can differ a little from its ink. A run of ink
  // much taller than the others may hold several lines that touch, and is
  // wanted when it reaches into the rows at all.
  std::vector<std::int64_t> heights;
  for (const LayoutLine& line : lines) heights.push_back(Height(line));
  std::sort(heights.begin(), heights.end());
  const double usual =
      heights.empty() ? 0 : static_cast<double>(heights[heights.size() / 2]);
  const auto is_wanted = [&](const LayoutLine& line) {
    if (!wanted) return true;
    const double top = static_cast<double>(wanted->top);
    const double bottom = static_cast<double>(wanted->bottom);
    if (static_cast<double>(Height(line)) > kTallRun * usual) {
      return static_cast<double>(
          line.top)<bottom&& static_cast<double>(line.bottom)>
          top;
    }
    const double centre = static_cast<double>(line.top + line.bottom) / 2.0;
    return centre >= top - kCentreSlack && centre < bottom + kCentreSlack;
  };
  std::vector<Group> groups;
  for (const std::size_t i : order) {
    const LayoutLine& line = lines[i];
    if (line.bottom <= line.top) continue;
    if (groups.empty() || line.top >= groups.back().bottom) {
      groups.push_back({line.top, line.bottom});
    }
    Group& group = groups.back();
    group.bottom = std::max(group.bottom, line.bottom);
    ++group.lines;
    group.wanted = group.wanted || is_wanted(line);
  }

  std::vector<TextStrip> strips;
  std::size_t begin = 0;
  while (begin < groups.size()) {
    if (!groups[begin].wanted) {
      ++begin;
      continue;
    }
    std::size_t end = begin, count = 0;
    while (end < groups.size() && groups[end].wanted &&
           (count == 0 || count + groups[end].lines <= kLinesPerStrip)) {
      count += groups[end].lines;
      ++end;
    }
    strips.push_back({
        .top = begin > 0 ? groups[begin - 1].bottom : 0,
        .bottom = end < groups.size() ? groups[end].top : height,
    });
    begin = end;
  }
  return strips;
}

}  // namespace quendle::vision
