#include "ocr/printed_image_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "ocr/band_layout.h"
#include "ocr/data_url_admission.h"
#include "platform/foundation/base64.h"
#include "platform/image/image_source.h"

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
  };
}

std::expected<image::Image, PrintedImageRefusal> DecodePrintedImage(
    std::string_view data_url) {
  using Limits = PrintedImageLimits;
  using Refusal = PrintedImageRefusal;
  const auto refuse = [](Refusal refusal) { return std::unexpected(refusal); };
  const std::expected<std::string_view, DataURLRefusal> payload =
      AdmitDataURL(data_url);
  if (!payload) {
    switch (payload.error()) {
      case DataURLRefusal::kTooLong:
        return refuse(Refusal::kDataURLTooLong);
      case DataURLRefusal::kNoComma:
        return refuse(Refusal::kNoComma);
      case DataURLRefusal::kPrefixNotAccepted:
        return refuse(Refusal::kPrefixNotAccepted);
    }
  }
  // The declared type is not held against the data: the bytes tell.
  std::optional<foundation::Bytes> bytes =
      foundation::DecodeBase64(*payload);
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

foundation::Array RecognizePrintedImage(const image::Image& image,
                                        RecognitionWorkers& workers,
                                        const UptimeClock& clock) {
  const std::vector<Band> bands = LayOutBands(image.width(), image.height());
  const auto deadline =
      clock() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    PrintedImageLimits::timeBudget);
  const vision::RecognizeTextRequest request = PrintedTextRequest();

  // Bands run side by side, but each keeps its own rows and the list is put
  // together in band order afterwards, so the answer is the one that reading
  // the bands one after another would give. The first refusal stops the
  // bands that have not begun; one that has begun runs to its end.
  std::vector<foundation::Array> band_rows(bands.size());
  std::atomic<bool> refused = false;
  std::atomic<std::size_t> row_count = 0;
  workers.run(bands.size(), [&](std::size_t index,
                                vision::TextRecognizer* recognizer) {
    if (refused.load()) return;
    if (deadline <= clock() || recognizer == nullptr) {
      refused = true;
      return;
    }
    const Band& band = bands[index];
    const std::optional<image::Image> crop = image.cropped({
        .x = 0,
        .y = band.cropTop,
        .width = image.width(),
        .height = band.cropBottom - band.cropTop,
    });
    if (!crop) {
      refused = true;
      return;
    }
    auto observations = recognizer->perform(request, *crop);
    if (!observations) {
      refused = true;
      return;
    }
    foundation::Array& rows = band_rows[index];
    for (const vision::RecognizedTextObservation& observation : *observations) {
      std::optional<foundation::Value> row =
          RowForObservation(observation, band, image.width(), crop->height());
      if (!row) continue;
      rows.push_back(std::move(*row));
      if (row_count.fetch_add(1) + 1 > PrintedImageLimits::maxRows) {
        refused = true;
        return;
      }
    }
  });
  if (refused.load()) return {};

  foundation::Array rows;
  rows.reserve(row_count.load());
  for (foundation::Array& band : band_rows) {
    for (foundation::Value& row : band) rows.push_back(std::move(row));
  }
  return rows;
}

foundation::Array ReadPrintedImage(std::string_view data_url,
                                   RecognitionWorkers& workers,
                                   const UptimeClock& clock) {
  const auto image = DecodePrintedImage(data_url);
  if (!image) return {};
  return RecognizePrintedImage(*image, workers, clock);
}

}  // namespace quendle::ocr
