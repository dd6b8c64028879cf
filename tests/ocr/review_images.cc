#include "tests/ocr/review_images.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/image_source.h"
#include "tests/image/test_images.h"

namespace quendle::testing {
namespace {

using foundation::Bytes;

void Append(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void AppendBig32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

void AppendPngChunk(Bytes& png, std::string_view type, const Bytes& body) {
  AppendBig32(png, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = png.size();
  Append(png, type);
  png.insert(png.end(), body.begin(), body.end());
  AppendBig32(
      png, static_cast<std::uint32_t>(crc32(
               0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// Writes bits the way a lossless WebP holds them: least significant first.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  // A prefix code's codeword, whose first bit is its most significant.
  void putCode(std::uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) put((code >> i) & 1, 1);
  }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  int used_ = 0;
};

// A prefix code of a single symbol, which takes no bits to read.
void PutSingleSymbolCode(BitWriter& bits) {
  bits.put(1, 1);  // simple
  bits.put(0, 1);  // one symbol
  bits.put(0, 1);  // of one bit
  bits.put(0, 1);  // symbol 0
}

// A prefix code in which symbols 0 to 255 all take 8 bits, and any others
// of the alphabet of `size` none: the codeword of symbol s is s.
void PutByteCode(BitWriter& bits, int size) {
  bits.put(0, 1);       // normal
  bits.put(12 - 4, 4);  // code length code lengths for orders 17 .. 8
  // In the order 17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8: lengths 0 and 8
  // each get a codeword of one bit, 0 and 1.
  for (int length : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) bits.put(length, 3);
  bits.put(0, 1);  // every symbol's length follows
  for (int symbol = 0; symbol < size; ++symbol) {
    bits.putCode(symbol < 256 ? 1 : 0, 1);
  }
}

}  // namespace

Bytes TextFloodPng(std::string_view type) {
  constexpr std::uint32_t kWidth = 540, kHeight = 620;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  AppendBig32(header, kWidth);
  AppendBig32(header, kHeight);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  AppendPngChunk(png, "IHDR", header);
  const Bytes text = Deflate(Bytes(7'999'000, ' '));
  Bytes body;
  Append(body, "Comment");
  if (type == "zTXt") {
    body.insert(body.end(), {0, 0});  // end of keyword, deflate
  } else {
    // compressed, deflate, no language tag, no translated keyword
    body.insert(body.end(), {0, 1, 0, 0, 0});
  }
  body.insert(body.end(), text.begin(), text.end());
  for (int i = 0; i < 564; ++i) AppendPngChunk(png, type, body);
  Bytes rows;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    rows.push_back(0);  // no filter
    rows.insert(rows.end(), kWidth, 0xff);
  }
  AppendPngChunk(png, "IDAT", Deflate(rows));
  AppendPngChunk(png, "IEND", {});
  return png;
}

Bytes ManyScanJpeg(int scans) {
  const Bytes jpeg = Convert(
      "-size 1600x1600 gradient:white-gray60 -interlace JPEG -quality 90",
      "jpg");
  // Everything up to the end of each scan's entropy-coded data: the tables
  // before a scan travel with it.
  std::vector<std::size_t> scan_ends;
  std::size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xd9) break;  // EOI
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    if (marker != 0xda) continue;  // not SOS
    while (at + 1 < jpeg.size() &&
           !(jpeg[at] == 0xff && jpeg[at + 1] != 0 &&
             (jpeg[at + 1] < 0xd0 || jpeg[at + 1] > 0xd7))) {
      ++at;
    }
    scan_ends.push_back(at);
  }
  if (scan_ends.size() < 2) return {};
  const std::size_t last_begin = scan_ends[scan_ends.size() - 2];
  const std::size_t last_end = scan_ends.back();
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(last_end));
  for (int i = static_cast<int>(scan_ends.size()); i < scans; ++i) {
    out.insert(out.end(),
               jpeg.begin() + static_cast<std::ptrdiff_t>(last_begin),
               jpeg.begin() + static_cast<std::ptrdiff_t>(last_end));
  }
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

Bytes ManyGroupWebp() {
  constexpr std::uint32_t kSide = 1024;
  constexpr std::uint32_t kBlocks = kSide / 4;  // a side of the prefix image
  BitWriter bits;
  bits.put(0x2f, 8);  // lossless signature
  bits.put(kSide - 1, 14);
  bits.put(kSide - 1, 14);
  bits.put(0, 1);  // no alpha
  bits.put(0, 3);  // version
  bits.put(0, 1);  // no transform
  bits.put(0, 1);  // no colour cache
  bits.put(1, 1);  // meta prefix codes
  bits.put(0, 3);  // blocks of 2^(0 + 2) pixels
  // The prefix image: block i names group i in its red and green bytes.
  bits.put(0, 1);               // no colour cache
  PutByteCode(bits, 256 + 24);  // green, with the length prefixes
  PutByteCode(bits, 256);       // red
  PutSingleSymbolCode(bits);    // blue
  PutSingleSymbolCode(bits);    // alpha
  PutSingleSymbolCode(bits);    // distance
  for (std::uint32_t block = 0; block < kBlocks * kBlocks; ++block) {
    bits.putCode(block & 0xff, 8);  // green: the group's low byte
    bits.putCode(block >> 8, 8);    // red: its high byte
  }
  // Every group: five codes of one symbol each, so that no pixel takes a
  // bit.
  for (std::uint32_t group = 0; group < kBlocks * kBlocks; ++group) {
    for (int code = 0; code < 5; ++code) PutSingleSymbolCode(bits);
  }
  const Bytes stream = bits.take();
  Bytes webp;
  Append(webp, "RIFF");
  const auto append_le32 = [&webp](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      webp.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  };
  const std::uint32_t padded =
      static_cast<std::uint32_t>(stream.size() + 1) & ~1u;
  append_le32(4 + 8 + padded);
  Append(webp, "WEBPVP8L");
  append_le32(static_cast<std::uint32_t>(stream.size()));
  webp.insert(webp.end(), stream.begin(), stream.end());
  if (stream.size() % 2 != 0) webp.push_back(0);
  return webp;
}

Bytes DensePage() {
  // Lines of 8-pt text, each drawn on its own, then stacked 8 pixels apart:
  // no leading at all, so that their letters touch.
  constexpr std::int64_t kWidth = 6000, kHeight = 2000, kPitch = 8;
  const std::string words =
      "The committee met on Tuesday to review the annual budget, and several "
      "members asked for a clearer account of travel costs before the vote. ";
  std::string text;
  while (text.size() < 1500) text += words;
  std::vector<image::Image> lines;
  for (std::size_t shift : {0, 17, 31, 46}) {
    const Bytes png =
        Convert("-size 6000x" + std::to_string(kPitch) +
                    " xc:white -font DejaVu-Sans -pointsize 8 -fill black "
                    "-annotate +4+6 '" +
                    text.substr(shift, 1400) + "'",
                "png");
    auto source = image::ImageSource::Create(png);
    auto line = source ? source->createImage(0) : std::nullopt;
    if (!line) return {};
    lines.push_back(*line);
  }
  const image::Image page = *image::Image::Allocate(kWidth, kHeight);
  for (std::int64_t y = 0; y < kHeight; ++y) {
    const image::Image& line =
        lines[static_cast<std::size_t>(y / kPitch) % lines.size()];
    std::memcpy(page.mutableData() + y * page.bytesPerRow(),
                line.row(y % kPitch), page.bytesPerRow());
  }
  return Png(page);
}

std::vector<ReviewImage> ReviewImages() {
  return {
      {"ztxt", [] { return TextFloodPng("zTXt"); }, "png"},
      {"itxt", [] { return TextFloodPng("iTXt"); }, "png"},
      {"jpeg500", [] { return ManyScanJpeg(500); }, "jpeg"},
      {"webp65536", ManyGroupWebp, "webp"},
      {"dense8pt", DensePage, "png"},
  };
}

}  // namespace quendle::testing
