// quendle-tool ocr: reads the printed text in an image file the way the
// extension does for its script, and prints {"rows": [...]} as one line of
// compact JSON with sorted keys. When there are no rows, a line on standard
// error says why: the limit that refused the image, the time budget, or that
// no text was found. With --overlay it also writes a copy of the image with
// each row's box drawn and numbered.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "extension/bridge_dispatch.h"
#include "extension/entry_call.h"
#include "extension/safari_web_extension_handler.h"
#include "extension/text_recognizer.h"
#include "ocr/data_url_admission.h"
#include "ocr/printed_image.h"
#include "ocr/printed_image_engine.h"
#include "ocr/printed_image_reader.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json_writer.h"
#include "platform/image/image_format.h"
#include "platform/image/image_source.h"
#include "platform/image/png_writer.h"
#include "subcommand.h"

namespace {

using quendle::foundation::Array;
using quendle::foundation::Value;

constexpr char kUsage[] = "ocr IMAGE [--prefix PREFIX] [--overlay OUT.png]";

using quendle::ocr::PrintedImageRefusal;

// The extension's reader, on its queue and workers, keeping the reason when
// it gives no rows.
class ExplainingRecognizer : public quendle::TextRecognizer {
 public:
  quendle::dispatch::QueueRef queue() override {
    return quendle::PrintedImage::queue();
  }
  Array read(std::string_view dataUrl) override {
    called_ = true;
    auto rows = quendle::ocr::ReadPrintedImageOrRefusal(
        dataUrl, quendle::ocr::PrintedImageWorkers());
    if (rows) return std::move(*rows);
    refusal_ = rows.error();
    return {};
  }
  // Read on the queue, looked at after the reply has come.
  bool called() const { return called_; }
  std::optional<PrintedImageRefusal> refusal() const { return refusal_; }

 private:
  bool called_ = false;
  std::optional<PrintedImageRefusal> refusal_;
};

// The text-recognition route of the extension: the message goes through the
// extension entry, which reads the data URL on the reader's queue, and the
// caller waits for the rows of its {"rows": [...]} reply.
Array RecognizeDataURL(std::string data_url,
                       const std::shared_ptr<ExplainingRecognizer>& reader) {
  const quendle::SafariWebExtensionHandler entry(quendle::ExtensionRoutes{
      reader,
      quendle::MakeBridgeRoute(),
  });
  const std::optional<Value> reply = quendle::CallEntry(
      entry, Value::Object({{"type", "quendle:localLines"},
                            {"dataUrl", std::move(data_url)}}));
  const Value* rows = reply ? reply->find("rows") : nullptr;
  const Array* list = rows ? rows->arrayValue() : nullptr;
  return list ? *list : Array();
}

// The size that the image's header claims, as "W x H", or empty.
std::string ClaimedSize(const std::string& bytes) {
  const auto source = quendle::image::ImageSource::Create(
      quendle::foundation::Bytes(bytes.begin(), bytes.end()));
  const auto properties = source ? source->copyProperties(0) : std::nullopt;
  if (!properties) return {};
  const auto dimension = [&](std::string_view key) -> const std::int64_t* {
    const auto it = properties->find(key);
    return it == properties->end() ? nullptr : it->second.intValue();
  };
  const std::int64_t* width =
      dimension(quendle::image::kImagePropertyPixelWidth);
  const std::int64_t* height =
      dimension(quendle::image::kImagePropertyPixelHeight);
  if (width == nullptr || height == nullptr) return {};
  return std::to_string(*width) + " x " + std::to_string(*height);
}

// The extension entry answers a data URL refused by its length or prefix
// without calling the reader.
std::optional<PrintedImageRefusal> AdmissionRefusal(std::string_view url) {
  const auto admitted = quendle::ocr::AdmitDataURL(url);
  if (admitted) return std::nullopt;
  return quendle::ocr::RefusalOf(admitted.error());
}

std::string Explain(std::optional<PrintedImageRefusal> refusal,
                    const std::string& bytes) {
  using enum PrintedImageRefusal;
  if (!refusal) return "no text was found in the image";
  switch (*refusal) {
    case kDataURLTooLong:
      return "refused: the data: URL is longer than 6,000,000 bytes";
    case kNoComma:
      return "refused: the data: URL has no comma";
    case kPrefixNotAccepted:
      return "refused: the data: URL's prefix is not data:image/png;base64, "
             "data:image/jpeg;base64 or data:image/webp;base64";
    case kBadBase64:
      return "refused: the data after the comma is not strict base64";
    case kNoImageSource:
      return "refused: the bytes are no PNG, JPEG, WebP, GIF, TIFF, BMP or "
             "PNM image";
    case kNotOneImage:
      return "refused: the file holds more than one image (an animation "
             "or pages)";
    case kNoProperties:
    case kNoPixelSize:
      return "refused: the image has no readable pixel size";
    case kSizeOutOfLimits: {
      const std::string size = ClaimedSize(bytes);
      return "refused: the image is " + (size.empty() ? "" : size + ", ") +
             "out of the size limits (width 540 to 6000, height 620 to "
             "8000, at most 12,000,000 pixels)";
    }
    case kRotatedOrMirrored:
      return "refused: the image's orientation is not 1 (it is rotated or "
             "mirrored)";
    case kDecodingFailed:
      return "refused: the image could not be decoded";
    case kOutOfTime:
      return "out of time: the 6-second budget was used up before every band "
             "of the image had begun";
    case kRecognitionFailed:
      return "text recognition failed on a band of the image";
    case kTooManyRows:
      return "refused: more than 450 lines of text were found";
  }
  return "no rows";
}

// Digits 0 to 9, five rows of three pixels, for numbering the boxes.
constexpr std::array<std::array<const char*, 5>, 10> kDigits = {{
    {"###", "#.#", "#.#", "#.#", "###"},
    {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"},
    {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"},
    {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"},
    {"###", "..#", ".#.", ".#.", ".#."},
    {"###", "#.#", "###", "#.#", "###"},
    {"###", "#.#", "###", "..#", "###"},
}};

class Canvas {
 public:
  explicit Canvas(const quendle::image::Image& image) : image_(image) {}

  void fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
            std::array<std::uint8_t, 3> color) {
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min(x1, image_.width());
    y1 = std::min(y1, image_.height());
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* pixel =
          image_.mutableData() + y * image_.bytesPerRow() + x0 * 4;
      for (std::int64_t x = x0; x < x1; ++x, pixel += 4) {
        std::memcpy(pixel, color.data(), 3);
        pixel[3] = 255;
      }
    }
  }

  void frame(std::int64_t left, std::int64_t top, std::int64_t right,
             std::int64_t bottom, std::int64_t thickness,
             std::array<std::uint8_t, 3> color) {
    fill(left - thickness, top - thickness, right + thickness, top, color);
    fill(left - thickness, bottom, right + thickness, bottom + thickness,
         color);
    fill(left - thickness, top, left, bottom, color);
    fill(right, top, right + thickness, bottom, color);
  }

  // A white number on a coloured tag whose bottom-left corner is (x, y).
  void label(std::int64_t x, std::int64_t y, int number, std::int64_t scale,
             std::array<std::uint8_t, 3> color) {
    const std::string digits = std::to_string(number);
    const std::int64_t width = (4 * std::ssize(digits) + 1) * scale;
    const std::int64_t height = 7 * scale;
    fill(x, y - height, x + width, y, color);
    for (std::size_t d = 0; d < digits.size(); ++d) {
      const auto& glyph = kDigits[digits[d] - '0'];
      for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column) {
          if (glyph[row][column] != '#') continue;
          const std::int64_t px =
              x + (1 + 4 * static_cast<std::int64_t>(d) + column) * scale;
          const std::int64_t py = y - height + (1 + row) * scale;
          fill(px, py, px + scale, py + scale, {255, 255, 255});
        }
      }
    }
  }

 private:
  const quendle::image::Image& image_;
};

bool WriteOverlay(const std::string& bytes, const Array& rows,
                  const std::string& path) {
  auto source = quendle::image::ImageSource::Create(
      quendle::foundation::Bytes(bytes.begin(), bytes.end()));
  std::optional<quendle::image::Image> decoded;
  if (source) decoded = source->createImage(0);
  if (!decoded) {
    std::fprintf(stderr,
                 "quendle-tool: cannot decode the image for the overlay\n");
    return false;
  }
  // Drawing needs pixels of our own: the decoded image is shared.
  auto copy =
      quendle::image::Image::Allocate(decoded->width(), decoded->height());
  if (!copy) return false;
  for (std::int64_t y = 0; y < decoded->height(); ++y) {
    std::memcpy(copy->mutableData() + y * copy->bytesPerRow(), decoded->row(y),
                static_cast<std::size_t>(decoded->width()) * 4);
  }
  Canvas canvas(*copy);
  const std::int64_t scale = std::max<std::int64_t>(2, copy->width() / 400);
  static constexpr std::array<std::array<std::uint8_t, 3>, 4> kColors = {
      {{220, 30, 30}, {30, 120, 220}, {20, 160, 60}, {200, 100, 0}}};
  int number = 0;
  for (const Value& row : rows) {
    const Value* box = row.find("b");
    const Array* corners = box != nullptr ? box->arrayValue() : nullptr;
    if (corners == nullptr || corners->size() != 4) continue;
    std::int64_t c[4];
    for (int i = 0; i < 4; ++i) {
      const std::int64_t* v = (*corners)[i].intValue();
      c[i] = v != nullptr ? *v : 0;
    }
    const auto color = kColors[number % kColors.size()];
    canvas.frame(c[0], c[1], c[2], c[3], std::max<std::int64_t>(1, scale / 2),
                 color);
    // The number sits on the box's top edge, or just inside it at the top
    // of the image.
    const std::int64_t tag_height = 7 * scale;
    canvas.label(c[0], std::max(c[1], tag_height), number, scale, color);
    ++number;
  }
  const auto png = quendle::image::EncodePng(*copy);
  std::ofstream out(path, std::ios::binary);
  if (!png || !out.write(reinterpret_cast<const char*>(png->data()),
                         static_cast<std::streamsize>(png->size()))) {
    std::fprintf(stderr, "quendle-tool: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int RunOcr(std::span<char* const> args) {
  std::optional<std::string> path, prefix, overlay;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if ((arg == "--prefix" || arg == "--overlay") && i + 1 < args.size()) {
      (arg == "--prefix" ? prefix : overlay) = args[++i];
    } else if (!arg.starts_with("--") && !path) {
      path = std::string(arg);
    } else {
      path.reset();
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: quendle-tool %s\n", kUsage);
    return 2;
  }
  std::string bytes;
  if (!quendle::tool::ReadInput(*path, bytes)) return 1;
  const std::span<const std::uint8_t> data(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!prefix) {
    const auto format = quendle::image::DetectImageFormat(data);
    if (!format) {
      std::fprintf(stderr,
                   "quendle-tool: %s is no PNG, JPEG, WebP, GIF, TIFF, BMP "
                   "or PNM image; "
                   "give --prefix to send it anyway\n",
                   path->c_str());
      return 1;
    }
    // The reader takes GIF, TIFF, BMP and PNM bytes under any accepted
    // prefix, and accepts none of their own.
    const std::string_view name = quendle::image::ImageFormatName(*format);
    const bool declared = name == "png" || name == "jpeg" || name == "webp";
    prefix = "data:image/" + std::string(declared ? name : "png") + ";base64";
  }
  const auto reader = std::make_shared<ExplainingRecognizer>();
  const std::string data_url =
      *prefix + "," + quendle::foundation::EncodeBase64(data);
  const Array rows = RecognizeDataURL(data_url, reader);
  const auto json =
      quendle::foundation::WriteJSON(Value::Object({{"rows", rows}}));
  if (!json) {
    std::fprintf(stderr, "quendle-tool: the rows are not JSON\n");
    return 1;
  }
  std::printf("%s\n", json->c_str());
  if (rows.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "quendle-tool: no rows: %s\n",
                 Explain(reader->called() ? reader->refusal()
                                          : AdmissionRefusal(data_url),
                         bytes)
                     .c_str());
  }
  if (overlay && !WriteOverlay(bytes, rows, *overlay)) return 1;
  return 0;
}

}  // namespace

QUENDLE_SUBCOMMAND("ocr", kUsage, RunOcr);
