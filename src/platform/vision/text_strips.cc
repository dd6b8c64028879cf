#include "platform/vision/text_strips.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// Runs of ink rows, from the top, made into lines: runs close together, for
// their height, are one line; a mark much lower than a line and close to it
// (an accent, a dot, an underline) goes with the nearer of the lines around
// it.
std::vector<LayoutLine> MergeMarks(
    const std::vector<LayoutLine>& runs, double close_runs = kCloseRuns,
    double mark_limit = std::numeric_limits<double>::infinity()) {
  const auto close = [close_runs](const LayoutLine& a, const LayoutLine& b,
                                  std::int64_t gap) {
    return static_cast<double>(gap) <
           close_runs * static_cast<double>(std::max(Height(a), Height(b)));
  };
  const auto mark_of = [mark_limit](const LayoutLine& mark,
                                    const LayoutLine& line, std::int64_t gap) {
    const double height = static_cast<double>(Height(line));
    return static_cast<double>(Height(mark)) <
               std::min(kMarkHeight * height, mark_limit) &&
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
  return MergeMarks(runs);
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

namespace {

// A row or column of a region is blank when no more of its pixels than
// this hold ink: one, and one more for every 256 (a scan's dust, some
// 0.1% of the page, gives a pixel or two a line).
std::int64_t NoiseAllowance(std::int64_t span) { return 1 + span / 256; }

// Ink runs through more rows than this share of the image, and lines of
// their own are looked for in it.
constexpr double kInkWithoutBreak = 1.0 / 3.0;
// A gutter is at least this many usual line heights wide (word gaps are
// 0.3 to 0.9, so that words lined up down a list never make columns), and
// at least one column beside it holds this many lines.
constexpr double kGutterLineHeights = 1.0;
constexpr std::size_t kColumnLines = 3;
// Lines turned by a scanner's skew come closer than lines set straight,
// and a blank row between two runs of rows of a column is not within a
// line: there, only marks join a line.
constexpr double kCloseRunsInColumns = 0;
// Columns are cut into columns again this many times at most.
constexpr int kCutDepth = 3;

// The pixels of the image that differ from its background, the most common
// grey level.
class InkMap {
 public:
  explicit InkMap(const image::Image& image) : image_(image) {
    std::int64_t counts[256] = {};
    for (std::int64_t y = 0; y < image.height(); y += 4) {
      for (std::int64_t x = 0; x < image.width(); x += 4) {
        ++counts[image.greyAt(x, y)];
      }
    }
    background_ =
        static_cast<int>(std::max_element(counts, counts + 256) - counts);
  }

  // How many pixels of row y in columns [left, right) hold ink.
  std::int64_t inRow(std::int64_t y, std::int64_t left,
                     std::int64_t right) const {
    std::int64_t count = 0;
    for (std::int64_t x = left; x < right; ++x) count += ink(x, y);
    return count;
  }

  // For every column in [left, right), how many of rows [top, bottom) hold
  // ink there.
  std::vector<std::int64_t> inColumns(std::int64_t left, std::int64_t right,
                                      std::int64_t top,
                                      std::int64_t bottom) const {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(right - left));
    for (std::int64_t y = top; y < bottom; ++y) {
      for (std::int64_t x = left; x < right; ++x) {
        counts[static_cast<std::size_t>(x - left)] += ink(x, y);
      }
    }
    return counts;
  }

 private:
  int ink(std::int64_t x, std::int64_t y) const {
    return std::abs(image_.greyAt(x, y) - background_) >= kInkContrast;
  }

  const image::Image& image_;
  int background_ = 255;
};

// A column of the page, [left, right) x [top, bottom), with its lines from
// the top. Its rows reach up and down to the ink around it.
struct Column {
  std::int64_t left = 0, right = 0, top = 0, bottom = 0;
  std::vector<LayoutLine> lines = {};
};

double UsualHeight(std::span<const LayoutLine> lines) {
  std::vector<std::int64_t> heights;
  for (const LayoutLine& line : lines) heights.push_back(Height(line));
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2,
                   heights.end());
  return static_cast<double>(heights[heights.size() / 2]);
}

// The lines of [left, right) x [top, bottom), from the top.
std::vector<LayoutLine> LinesIn(const InkMap& ink, std::int64_t left,
                                std::int64_t right, std::int64_t top,
                                std::int64_t bottom) {
  const std::int64_t allowance = NoiseAllowance(right - left);
  std::vector<LayoutLine> runs;
  std::int64_t start = -1;
  for (std::int64_t y = top; y <= bottom; ++y) {
    const bool inked = y < bottom && ink.inRow(y, left, right) > allowance;
    if (inked && start < 0) start = y;
    if (!inked && start >= 0) {
      runs.push_back({.left = left,
                      .top = start,
                      .right = right,
                      .bottom = y,
                      .baseline = y,
                      .block = 0,
                      .wordSpacing = std::nullopt});
      start = -1;
    }
  }
  // A mark is also low for the column's usual run: the end of a picture
  // is no accent of the text below it.
  return MergeMarks(runs, kCloseRunsInColumns, kMarkHeight * UsualHeight(runs));
}

// The columns side by side in the rows of `line`, left to right, each
// reaching up to `top` and down to `bottom`; empty when no gutter parts
// it. Each column keeps the gutter's half on either side.
std::vector<Column> ColumnsIn(const InkMap& ink, const LayoutLine& line,
                              std::int64_t top, std::int64_t bottom) {
  const std::vector<std::int64_t> counts =
      ink.inColumns(line.left, line.right, line.top, line.bottom);
  const std::int64_t allowance = NoiseAllowance(Height(line));
  // The inked stretches between blank ones, as [left, right) in the
  // image, but for dust: less ink than a pixel every other row.
  std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
  std::int64_t start = -1, total = 0;
  for (std::int64_t x = 0; x <= std::ssize(counts); ++x) {
    const std::int64_t count =
        x < std::ssize(counts) ? counts[static_cast<std::size_t>(x)] : 0;
    if (count > allowance) {
      if (start < 0) start = x;
      total += count;
    } else if (start >= 0) {
      if (2 * total >= Height(line)) {
        stretches.emplace_back(line.left + start, line.left + x);
      }
      start = -1;
      total = 0;
    }
  }
  if (stretches.size() < 2) return {};
  // The columns that gaps at least `gutter` wide part, with their lines.
  const auto columns_for = [&](double gutter) {
    std::vector<Column> columns;
    for (const auto& [left, right] : stretches) {
      if (columns.empty() ||
          static_cast<double>(left - columns.back().right) >= gutter) {
        columns.push_back({.left = left, .right = right});
      } else {
        columns.back().right = right;
      }
    }
    for (Column& column : columns) {
      column.lines =
          LinesIn(ink, column.left, column.right, line.top, line.bottom);
    }
    return columns;
  };
  const auto usual_height = [](const std::vector<Column>& columns) {
    std::vector<LayoutLine> all;
    for (const Column& column : columns) {
      all.insert(all.end(), column.lines.begin(), column.lines.end());
    }
    return UsualHeight(all);
  };
  // The widest gap parts the line into pieces whose lines tell how high a
  // line is; every gap as wide as that is a gutter.
  std::int64_t widest = 0;
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    widest = std::max(widest, stretches[i].first - stretches[i - 1].second);
  }
  const double gutter = kGutterLineHeights *
                        usual_height(columns_for(static_cast<double>(widest)));
  if (static_cast<double>(widest) < gutter) return {};
  std::vector<Column> columns = columns_for(gutter);
  std::size_t most_lines = 0;
  for (const Column& column : columns) {
    most_lines = std::max(most_lines, column.lines.size());
  }
  if (columns.size() < 2 || most_lines < kColumnLines) return {};
  // Every column gets its half of the gutters, and the page's rows around.
  for (std::size_t i = 0; i + 1 < columns.size(); ++i) {
    columns[i].right = columns[i + 1].left =
        (columns[i].right + columns[i + 1].left) / 2;
  }
  columns.front().left = line.left;
  columns.back().right = line.right;
  for (Column& column : columns) {
    column.top = top;
    column.bottom = bottom;
  }
  return columns;
}

// Cuts the rows of `region`'s lines into columns wherever gutters part
// them, and appends the columns, in reading order, to `out`.
void CutIntoColumns(const InkMap& ink, Column region, int depth,
                    std::vector<Column>& out) {
  const std::vector<LayoutLine>& lines = region.lines;
  Column rest = region;
  rest.lines.clear();
  // Lines [begin, end) as one run of rows, cut into columns if gutters
  // part it, or else in two at its widest gap, down to single lines.
  const auto cut = [&](const auto& self, std::size_t begin,
                       std::size_t end) -> void {
    LayoutLine block = lines[begin];
    block.bottom = lines[end - 1].bottom;
    std::vector<Column> columns;
    if (depth < kCutDepth) {
      columns = ColumnsIn(ink, block,
                          begin > 0 ? lines[begin - 1].bottom : region.top,
                          end < lines.size() ? lines[end].top : region.bottom);
    }
    if (!columns.empty()) {
      if (!rest.lines.empty()) {
        rest.bottom = block.top;
        out.push_back(std::move(rest));
      }
      for (Column& column : columns) {
        CutIntoColumns(ink, std::move(column), depth + 1, out);
      }
      rest = region;
      rest.lines.clear();
      rest.top = block.bottom;
      return;
    }
    if (end - begin == 1) {
      rest.lines.push_back(lines[begin]);
      return;
    }
    std::size_t widest = begin + 1;
    for (std::size_t k = begin + 1; k < end; ++k) {
      if (lines[k].top - lines[k - 1].bottom >
          lines[widest].top - lines[widest - 1].bottom) {
        widest = k;
      }
    }
    self(self, begin, widest);
    self(self, widest, end);
  };
  for (std::size_t i = 0; i < lines.size();) {
    // Columns whose lines do not line up leave a blank row across the page
    // now and then, where their gaps meet: runs that close are looked at
    // together.
    std::size_t end = i + 1;
    while (end < lines.size() &&
           static_cast<double>(lines[end].top - lines[end - 1].bottom) <
               kCloseRuns * static_cast<double>(std::min(
                                Height(lines[end]), Height(lines[end - 1])))) {
      ++end;
    }
    cut(cut, i, end);
    i = end;
  }
  if (!rest.lines.empty()) out.push_back(std::move(rest));
}

}  // namespace

std::vector<TextStrip> StripsOfInk(
    const image::Image& image,
    std::optional<RecognizeTextRequest::Rows> wanted) {
  std::vector<LayoutLine> lines = LinesOfInk(image);
  const double rows = static_cast<double>(image.height());
  if (std::none_of(lines.begin(), lines.end(), [&](const LayoutLine& line) {
        return static_cast<double>(Height(line)) > kInkWithoutBreak * rows;
      })) {
    return StripsForLines(lines, wanted, image.height());
  }
  const InkMap ink(image);
  std::vector<Column> columns;
  CutIntoColumns(ink,
                 {.left = 0,
                  .right = image.width(),
                  .top = 0,
                  .bottom = image.height(),
                  .lines = LinesIn(ink, 0, image.width(), 0, image.height())},
                 0, columns);
  // No gutter anywhere: the lines are those of the ink across the page.
  if (columns.size() == 1 && columns.front().left == 0 &&
      columns.front().right == image.width()) {
    return StripsForLines(lines, wanted, image.height());
  }
  std::vector<TextStrip> strips;
  for (Column& column : columns) {
    // Strips of the column in its own rows, moved back to the image's.
    for (LayoutLine& line : column.lines) {
      line.top -= column.top;
      line.bottom -= column.top;
      line.baseline -= column.top;
    }
    std::optional<RecognizeTextRequest::Rows> rows_wanted = wanted;
    if (rows_wanted) {
      rows_wanted->top -= column.top;
      rows_wanted->bottom -= column.top;
    }
    const bool whole_width = column.left == 0 && column.right == image.width();
    for (TextStrip strip : StripsForLines(column.lines, rows_wanted,
                                          column.bottom - column.top)) {
      strip.top += column.top;
      strip.bottom += column.top;
      if (!whole_width) {
        strip.columns = RecognizeTextRequest::Columns{.left = column.left,
                                                      .right = column.right};
      }
      strips.push_back(strip);
    }
  }
  return strips;
}

}  // namespace quendle::vision
