// Where a recognized line of words falls apart into runs of text. Layout
// analysis sometimes reads labels that share a row (three columns of a
// settings screen, the cells of a table row) as one line; a reader that
// overlays each line's translation needs each label on its own.
//
// A gap between two words ends a run when it is wider than both
//   kRunGapLineHeights x the line's height, and
//   kRunGapSpacings x the line's own word spacing, taken as the lower median
//   of its gaps and never more than one line height.
// Measured with Tesseract on rendered pages, screenshots, a phone page and a
// banner: word gaps are 0.3 to 0.9 line heights; in a justified paragraph
// set to 34 characters they grow to 2.4, evenly along the line; the gaps of
// a menu bar are 1.4 to 1.8; columns of labels and of a table are 5 or more.
// So justified lines and menu bars stay whole, and columns come apart.
//
// Pure; any thread.
#ifndef QUENDLE_PLATFORM_VISION_TEXT_RUNS_H_
#define QUENDLE_PLATFORM_VISION_TEXT_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quendle::vision {

inline constexpr double kRunGapLineHeights = 2.5;
inline constexpr double kRunGapSpacings = 3.0;

// A word's horizontal extent, in pixels: [left, right).
struct WordSpan {
  std::int64_t left = 0;
  std::int64_t right = 0;
};

// The index of the first word of every run after the first, in increasing
// order; empty when the line stays whole. `words` are in reading order, left
// to right.
std::vector<std::size_t> RunStarts(std::span<const WordSpan> words,
                                   std::int64_t line_height);

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TEXT_RUNS_H_
