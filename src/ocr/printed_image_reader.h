// Reads the lines of printed text in an image given as a data: URL. The URL
// and the image are checked strictly; the image is cut into overlapping
// bands, each band into strips of a few lines, which are recognized side by
// side on the workers, and every line becomes one row {"t": text, "c":
// confidence, "b": [left, top, right, bottom]} in pixels of the whole image,
// band by band from the top. Any refusal, any failure, running out of time or
// finding too many lines gives the empty list, and nothing says why.
//
// The time budget runs from the moment the data URL is admitted, decoding
// included. No band or strip begins after the deadline, and at the deadline
// the calls still running are stopped: the answer is then the empty list.
//
// ReadPrintedImage blocks its thread until the image is done, or until the
// answer is sure to be the empty list (the deadline, a failed band, too many
// rows): the calls still running are then stopped, and may end after the
// call has returned (within a word of the engine's). It keeps no state;
// calls on several threads take turns on the workers. Decoding runs on the
// calling thread and cannot be stopped: a caller that must answer by the
// deadline whatever the image does runs the reader in a process of its own
// (confined_reader.h).
#ifndef QUENDLE_OCR_PRINTED_IMAGE_READER_H_
#define QUENDLE_OCR_PRINTED_IMAGE_READER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "ocr/data_url_admission.h"
#include "ocr/printed_image_limits.h"
#include "ocr/recognition_workers.h"
#include "platform/foundation/value.h"
#include "platform/image/image.h"
#include "platform/vision/text_recognition.h"

namespace quendle::ocr {

// The monotonic clock that the time budget is measured on; replaceable so
// that tests can run out of time without waiting.
using UptimeClock = std::function<std::chrono::steady_clock::time_point()>;
using Deadline = std::chrono::steady_clock::time_point;

// The deadline of an image admitted at `now`.
Deadline DeadlineFrom(std::chrono::steady_clock::time_point now);

// The settings every band is recognized with.
vision::RecognizeTextRequest PrintedTextRequest();

// Why an image gave no rows: refused before recognition, in the order of the
// checks, or during it. Never shown to the script; it lets tests and tools
// tell the steps apart.
enum class PrintedImageRefusal {
  kDataURLTooLong,
  kNoComma,
  kPrefixNotAccepted,
  kBadBase64,
  kNoImageSource,
  kNotOneImage,
  kNoProperties,
  kNoPixelSize,
  kSizeOutOfLimits,
  kRotatedOrMirrored,
  kDecodingFailed,
  kOutOfTime,          // the budget was used up
  kRecognitionFailed,  // a crop or a band's recognition failed
  kTooManyRows,
};

// The reader's name for a refusal of the data URL's admission check.
PrintedImageRefusal RefusalOf(DataURLRefusal refusal);

// The image inside a data: URL, checked and decoded.
std::expected<image::Image, PrintedImageRefusal> DecodePrintedImage(
    std::string_view data_url);

// The budget starts with the call.
foundation::Array ReadPrintedImage(
    std::string_view data_url, RecognitionWorkers& workers,
    const UptimeClock& clock = std::chrono::steady_clock::now);

// The same, saying why there are no rows; the budget ends at `deadline`, or
// runs from the call without one.
std::expected<foundation::Array, PrintedImageRefusal> ReadPrintedImageOrRefusal(
    std::string_view data_url, RecognitionWorkers& workers,
    const UptimeClock& clock = std::chrono::steady_clock::now,
    std::optional<Deadline> deadline = std::nullopt);

// The recognition part alone, on an image that passed the checks; the
// budget ends at `deadline`, or runs from the call without one.
std::expected<foundation::Array, PrintedImageRefusal> RecognizePrintedImage(
    const image::Image& image, RecognitionWorkers& workers,
    const UptimeClock& clock = std::chrono::steady_clock::now,
    std::optional<Deadline> deadline = std::nullopt);

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_PRINTED_IMAGE_READER_H_
