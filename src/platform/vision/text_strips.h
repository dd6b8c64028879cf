// How an image whose page layout is known is cut into strips that can be
// recognized one by one, on any thread, and give the lines that recognizing
// the whole image would: the lines of the layout, in groups of a few, each
// strip the full width of the image and reaching up and down to the
// neighbouring lines, so that thresholds and line finding see what they
// would in the whole image. A strip never cuts through a line: lines that
// overlap in height (columns side by side) go into the same strip.
//
// Layout analysis takes a run of lines laid out alike for columns when the
// gaps between their words line up down the page (a log, an invoice, a list
// of similar rows): it cuts each line into pieces in two "columns". Such
// pieces share their baseline and height, the gap between them is no wider
// than the words' own spacing, and the same cut repeats line after line.
// Strips that hold them are marked to be read as lines, with no search for
// columns. Real columns (two articles side by side, a menu bar beside the
// content) are set apart by gaps many times the word spacing, or do not
// share their baselines line after line, and stay apart.
//
// Pure; any thread.
#ifndef QUENDLE_PLATFORM_VISION_TEXT_STRIPS_H_
#define QUENDLE_PLATFORM_VISION_TEXT_STRIPS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/vision/text_recognition.h"

namespace quendle::vision {

// A line of the page layout, in pixels of the image (top-left origin).
struct LayoutLine {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;   // exclusive
  std::int64_t bottom = 0;  // exclusive
  std::int64_t baseline = 0;
  int block = 0;  // lines of the same block (column) share it
  // The median gap between the line's words; nullopt for a single word.
  std::optional<double> wordSpacing;
};

// At most this many lines go into a strip, unless more overlap in height.
inline constexpr std::size_t kLinesPerStrip = 5;

// For every line, whether it is a piece of a line that layout has cut in
// two "columns" (see above).
std::vector<bool> SplitLinePieces(std::span<const LayoutLine> lines);

// The strips of an image `height` rows high with these layout lines, from
// the top. Only lines whose centre lies in `wanted` rows [top, bottom) (with
// some slack: layout boxes are not final) are put into strips; the others
// only bound them.
std::vector<TextStrip> StripsForLines(
    std::span<const LayoutLine> lines,
    std::optional<RecognizeTextRequest::Rows> wanted, std::int64_t height);

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TEXT_STRIPS_H_
