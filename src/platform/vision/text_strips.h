// How an image is cut into strips that can be recognized one by one, on any
// thread, and give the lines that recognizing the whole image would. The
// lines are found by their ink: rows whose grey levels vary are rows of
// text, and runs of them, with the accents and dots that float above them,
// are lines. Lines go into strips a few at a time; each strip is the full
// width of the image and reaches up and down to the neighbouring lines, so
// that thresholds and line finding see what they would in the whole image.
// A strip never cuts through a line, and lines side by side (columns) share
// their rows.
//
// Inside a strip, page layout can take lines laid out alike (a log, an
// invoice, a list of similar rows) for columns, when the gaps between their
// words line up down the page: it cuts each line in two pieces, one in each
// "column". Such pieces share their baseline and height, the gap between
// them is no wider than the words' own spacing, and the same cut repeats
// line after line. SplitLinePieces finds them, so that the strip can be read
// as lines instead. Real columns (two articles side by side, a menu bar
// beside the content) are set apart by gaps many times the word spacing, or
// do not share their baselines line after line, and stay apart.
//
// Pure; any thread.
#ifndef QUENDLE_PLATFORM_VISION_TEXT_STRIPS_H_
#define QUENDLE_PLATFORM_VISION_TEXT_STRIPS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/image/image.h"
#include "platform/vision/text_recognition.h"

namespace quendle::vision {

// A line of a page, in pixels of the image (top-left origin).
struct LayoutLine {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;   // exclusive
  std::int64_t bottom = 0;  // exclusive
  std::int64_t baseline = 0;
  int block = 0;  // lines of the same block (column) share it
  // The median gap between the line's words; nullopt for a single word.
  std::optional<double> wordSpacing;
  friend bool operator==(const LayoutLine&, const LayoutLine&) = default;
};

// At most this many lines go into a strip, unless more share their rows.
inline constexpr std::size_t kLinesPerStrip = 3;

// A row holds ink when its grey levels span at least this much.
inline constexpr int kInkContrast = 40;

// The runs of rows that hold ink, from the top, as lines the width of the
// image; marks much lower than their neighbour and close to it (accents,
// dots, underlines) belong to it.
std::vector<LayoutLine> LinesOfInk(const image::Image& image);

// The strips of an image `height` rows high with these lines, from the top.
// Only lines whose centre lies in the `wanted` rows (give or take a few
// rows), or runs of touching lines that reach into them, are put into
// strips; the others only bound them.
std::vector<TextStrip> StripsForLines(
    std::span<const LayoutLine> lines,
    std::optional<RecognizeTextRequest::Rows> wanted, std::int64_t height);

// The strips of `image` for the lines whose centre lies in the `wanted`
// rows: those of StripsForLines(LinesOfInk(image), ...), unless ink runs
// without a blank row through a third of the image or more (lines in
// columns side by side that do not share their rows, lines turned by a
// scanner's skew, a scan's specks) and gutters part it. The ink is then cut
// the way a page is laid out: into the runs of rows between blank rows,
// and a run that holds lines of three or more into columns, where a gutter
// at least a line high wide runs blank through all its rows; each column is
// cut again. A row or column counts as blank when no more of its pixels
// than a scan's dust differ from the background. The strips of each column
// are those StripsForLines makes of its lines, with the column's range, and
// come column by column, each from the top, in reading order.
std::vector<TextStrip> StripsOfInk(
    const image::Image& image,
    std::optional<RecognizeTextRequest::Rows> wanted);

// For every line of a page layout, whether it is a piece of a line that
// layout has cut in two "columns".
std::vector<bool> SplitLinePieces(std::span<const LayoutLine> lines);

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TEXT_STRIPS_H_
