#include "ocr/printed_image_reader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "ocr/band_layout.h"
#include "ocr/data_url_admission.h"
#include "platform/foundation/base64.h"
#include "platform/image/image_source.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::ocr {
namespace {

const std::int64_t* IntegerProperty(const foundation::Dictionary& properties,
                                    std::string_view key) {
  const auto it = properties.find(key);
  return it == properties.end() ? nullptr : it->second.intValue();
}

}  // namespace

vision::RecognizeTextRequest PrintedTextRequest() {
  return {
      .recognitionLevel = vision::RecognitionLevel::accurate,
      .usesLanguageCorrection = false,
      .recognitionLanguages = {"en-US", "fr-FR", "de-DE"},
      .minimumTextHeight = 0.002f,
      .wantedRows = std::nullopt,
  };
}

Deadline DeadlineFrom(std::chrono::steady_clock::time_point now) {
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   PrintedImageLimits::timeBudget);
}

PrintedImageRefusal RefusalOf(DataURLRefusal refusal) {
  switch (refusal) {
    case DataURLRefusal::kTooLong:
      return PrintedImageRefusal::kDataURLTooLong;
    case DataURLRefusal::kNoComma:
      return PrintedImageRefusal::kNoComma;
    case DataURLRefusal::kPrefixNotAccepted:
      break;
  }
  return PrintedImageRefusal::kPrefixNotAccepted;
}

std::expected<image::Image, PrintedImageRefusal> DecodePrintedImage(
    std::string_view data_url) {
  using Limits = PrintedImageLimits;
  using Refusal = PrintedImageRefusal;
  const auto refuse = [](Refusal refusal) { return std::unexpected(refusal); };
  const std::expected<std::string_view, DataURLRefusal> payload =
      AdmitDataURL(data_url);
  if (!payload) return refuse(RefusalOf(payload.error()));
  // The declared type is not held against the data: the bytes tell.
  std::optional<foundation::Bytes> bytes = foundation::DecodeBase64(*payload);
  if (!bytes) return refuse(Refusal::kBadBase64);

  const std::optional<image::ImageSource> source =
      image::ImageSource::Create(std::move(*bytes));
  if (!source) return refuse(Refusal::kNoImageSource);
  if (source->count() != 1) return refuse(Refusal::kNotOneImage);
  const std::optional<foundation::Dictionary> properties =
      source->copyProperties(0);
  if (!properties || properties->empty()) {
    return refuse(Refusal::kNoProperties);
  }
  const std::int64_t* width =
      IntegerProperty(*properties, image::kImagePropertyPixelWidth);
  const std::int64_t* height =
      IntegerProperty(*properties, image::kImagePropertyPixelHeight);
  if (width == nullptr || height == nullptr) {
    return refuse(Refusal::kNoPixelSize);
  }
  if (*width < Limits::minWidth || *width > Limits::maxWidth ||
      *height < Limits::minHeight || *height > Limits::maxHeight ||
      *width * *height > Limits::maxPixels) {
    return refuse(Refusal::kSizeOutOfLimits);
  }
  // Images are never turned: text in a rotated or mirrored one would be
  // read wrongly, so such images are refused. An orientation that is no
  // integer says nothing and is let through.
  const std::int64_t* orientation =
      IntegerProperty(*properties, image::kImagePropertyOrientation);
  if (orientation != nullptr && *orientation != 1) {
    return refuse(Refusal::kRotatedOrMirrored);
  }

  // The recognizer reads grey levels, so colour is never kept.
  std::optional<image::Image> image =
      source->createImage(0, image::PixelFormat::grey8);
  if (!image) return refuse(Refusal::kDecodingFailed);
  return std::move(*image);
}

namespace {

// One image's recognition, shared between the reader and the calls of its
// batch: when the reader answers at the deadline without waiting, calls that
// are still stopping keep what they use alive.
//
// The work comes in two kinds of job: laying a band out, which cuts it into
// strips of a few lines (a quick look at the ink), and recognizing a strip.
// Every worker runs jobs until none is left: bands are laid out first, in
// order, so that every band begins as early as a worker is free; strips are
// recognized in the order they were found, each on any free worker. Each strip
// keeps its own rows, and the list is put together in band and strip order
// afterwards, so the answer is the one that reading the bands one after another
// would give.
struct Recognition {
  explicit Recognition(const image::Image& image) : image(image) {}

  struct Strip {
    explicit Strip(image::Image crop) : crop(std::move(crop)) {}
    image::Image crop;
    vision::RecognizeTextRequest request;
    Band rows;  // the band, with the crop's rows of the whole image
    foundation::Array found;
  };

  const image::Image image;
  std::vector<Band> bands;
  std::chrono::steady_clock::time_point deadline;
  UptimeClock clock;
  vision::RecognizeTextRequest request = PrintedTextRequest();

  port::Mutex mutex;
  port::CondVar changed;  // a job was added, or the work ended
  // The first one.
  std::optional<PrintedImageRefusal> refusal GUARDED_BY(mutex);
  std::size_t bandsBegun GUARDED_BY(mutex) = 0;
  std::size_t layoutsRunning GUARDED_BY(mutex) = 0;
  // Strips in band order, and within a band from the top; the next one to
  // recognize.
  std::vector<std::vector<std::shared_ptr<Strip>>> bandStrips GUARDED_BY(mutex);
  std::deque<std::shared_ptr<Strip>> pending GUARDED_BY(mutex);
  std::size_t rowCount GUARDED_BY(mutex) = 0;

  void refuse(PrintedImageRefusal why) LOCKS_EXCLUDED(mutex) {
    port::MutexLock lock(mutex);
    refuseLocked(why);
  }
  void refuseLocked(PrintedImageRefusal why) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    if (!refusal) refusal = why;
    changed.notifyAll();
  }
  bool refused() LOCKS_EXCLUDED(mutex) {
    port::MutexLock lock(mutex);
    return refusal.has_value();
  }
  // The loop of one worker.
  void work(vision::TextRecognizer* recognizer, port::StopToken stop)
      LOCKS_EXCLUDED(mutex) {
    if (recognizer == nullptr) {
      return refuse(PrintedImageRefusal::kRecognitionFailed);
    }
    mutex.lock();
    for (;;) {
      if (refusal || stop.stop_requested()) break;
      // Nothing begins after the deadline; what runs then is stopped.
      if (deadline <= clock()) {
        refuseLocked(PrintedImageRefusal::kOutOfTime);
        break;
      }
      if (bandsBegun < bands.size()) {
        const std::size_t band = bandsBegun++;
        ++layoutsRunning;
        mutex.unlock();
        layOutBand(band, *recognizer, stop);
        mutex.lock();
        --layoutsRunning;
        changed.notifyAll();
        continue;
      }
      if (!pending.empty()) {
        const std::shared_ptr<Strip> strip = pending.front();
        pending.pop_front();
        mutex.unlock();
        recognizeStrip(*strip, *recognizer, stop);
        mutex.lock();
        continue;
      }
      if (layoutsRunning == 0) break;
      changed.wait(mutex);
    }
    mutex.unlock();
  }

  void layOutBand(std::size_t index, vision::TextRecognizer& recognizer,
                  port::StopToken stop) {
    const Band& band = bands[index];
    std::optional<image::Image> crop = image.cropped({
        .x = 0,
        .y = band.cropTop,
        .width = image.width(),
        .height = band.cropBottom - band.cropTop,
    });
    if (!crop) return refuse(PrintedImageRefusal::kRecognitionFailed);
    // Lines whose centre lies outside the band are dropped below; the
    // recognizer need not read them.
    vision::RecognizeTextRequest band_request = request;
    band_request.wantedRows = vision::RecognizeTextRequest::Rows{
        .top = band.start - band.cropTop,
        .bottom = band.start + band.height - band.cropTop,
    };
    auto strips = recognizer.layOut(band_request, *crop, stop);
    if (!strips) return failed(strips.error());
    std::vector<std::shared_ptr<Strip>> made;
    for (const vision::TextStrip& found : *strips) {
      std::optional<image::Image> part = crop->cropped({
          .x = 0,
          .y = found.top,
          .width = crop->width(),
          .height = found.bottom - found.top,
      });
      if (!part) return refuse(PrintedImageRefusal::kRecognitionFailed);
      auto strip = std::make_shared<Strip>(std::move(*part));
      strip->request = request;
      strip->request.wantedColumns = found.columns;
      // The smallest line is measured against the band's crop, as when the
      // crop is read whole.
      strip->request.minimumTextHeight =
          static_cast<float>(static_cast<double>(request.minimumTextHeight) *
                             static_cast<double>(crop->height()) /
                             static_cast<double>(strip->crop.height()));
      strip->rows = band;
      strip->rows.cropTop = band.cropTop + found.top;
      strip->rows.cropBottom = band.cropTop + found.top + strip->crop.height();
      made.push_back(std::move(strip));
    }
    port::MutexLock lock(mutex);
    bandStrips[index] = made;
    pending.insert(pending.end(), made.begin(), made.end());
    changed.notifyAll();
  }

  void recognizeStrip(Strip& strip, vision::TextRecognizer& recognizer,
                      port::StopToken stop) {
    auto observations = recognizer.perform(strip.request, strip.crop, stop);
    if (!observations) return failed(observations.error());
    foundation::Array rows;
    for (const vision::RecognizedTextObservation& observation : *observations) {
      std::optional<foundation::Value> row = RowForObservation(
          observation, strip.rows, image.width(), strip.crop.height());
      if (row) rows.push_back(std::move(*row));
    }
    port::MutexLock lock(mutex);
    rowCount += rows.size();
    strip.found = std::move(rows);
    if (rowCount > PrintedImageLimits::maxRows) {
      refuseLocked(PrintedImageRefusal::kTooManyRows);
    }
  }

  void failed(vision::VisionError error) {
    // A stopped call was stopped because the answer was already known.
    if (error != vision::VisionError::kStopped) {
      refuse(PrintedImageRefusal::kRecognitionFailed);
    }
  }
};

// How often the reader looks at the clock while bands run: the clock may be
// a test's, which no wait on the real clock could follow.
constexpr std::chrono::milliseconds kClockPoll{5};

}  // namespace

std::expected<foundation::Array, PrintedImageRefusal> RecognizePrintedImage(
    const image::Image& image, RecognitionWorkers& workers,
    const UptimeClock& clock, std::optional<Deadline> deadline) {
  auto recognition = std::make_shared<Recognition>(image);
  recognition->bands = LayOutBands(image.width(), image.height());
  {
    port::MutexLock lock(recognition->mutex);
    recognition->bandStrips.resize(recognition->bands.size());
  }
  recognition->clock = clock;
  recognition->deadline = deadline ? *deadline : DeadlineFrom(clock());

  // The answer is no rows as soon as a band fails or finds one row too
  // many, or the budget is used up: once one of these is sure, the calls
  // still running are stopped and the empty answer goes out at once. A
  // dense band can keep the engine busy for a minute, so a band that has
  // begun is stopped at the deadline too.
  const auto batch = workers.start(
      workers.threadCount(),
      [recognition](std::size_t, vision::TextRecognizer* recognizer,
                    port::StopToken stop) {
        recognition->work(recognizer, stop);
      });
  while (!batch->waitFor(kClockPoll)) {
    if (recognition->deadline <= clock()) {
      recognition->refuse(PrintedImageRefusal::kOutOfTime);
    }
    if (recognition->refused()) {
      batch->stop();
      break;
    }
  }
  port::MutexLock lock(recognition->mutex);
  if (recognition->refusal) return std::unexpected(*recognition->refusal);
  // Every worker has returned, and none refused: every band has begun and
  // every strip was read.
  foundation::Array rows;
  rows.reserve(recognition->rowCount);
  for (const auto& strips : recognition->bandStrips) {
    for (const auto& strip : strips) {
      for (foundation::Value& row : strip->found)
        rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::expected<foundation::Array, PrintedImageRefusal> ReadPrintedImageOrRefusal(
    std::string_view data_url, RecognitionWorkers& workers,
    const UptimeClock& clock, std::optional<Deadline> deadline) {
  const Deadline due = deadline ? *deadline : DeadlineFrom(clock());
  // The engines start while the image is checked and decoded.
  workers.prepare(PrintedTextRequest());
  auto image = DecodePrintedImage(data_url);
  if (!image) return std::unexpected(image.error());
  return RecognizePrintedImage(*image, workers, clock, due);
}

foundation::Array ReadPrintedImage(std::string_view data_url,
                                   RecognitionWorkers& workers,
                                   const UptimeClock& clock) {
  return ReadPrintedImageOrRefusal(data_url, workers, clock)
      .value_or(foundation::Array());
}

}  // namespace quendle::ocr
