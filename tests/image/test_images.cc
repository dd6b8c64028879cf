#include "tests/image/test_images.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/image/png_writer.h"

namespace quendle::testing {
namespace {

void Append32(Bytes& out, std::uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void Append16(Bytes& out, std::uint16_t value, bool big_endian) {
  if (big_endian) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
}

void Append24(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 3; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

void AppendText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k)
      crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
  }
  return ~crc;
}

}  // namespace

image::Image WhiteImage(std::int64_t width, std::int64_t height) {
  image::Image image = *image::Image::Allocate(width, height);
  std::memset(image.mutableData(), 0xff,
              image.bytesPerRow() * static_cast<std::size_t>(height));
  return image;
}

void FillBlack(const image::Image& image, std::int64_t left, std::int64_t top,
               std::int64_t right, std::int64_t bottom) {
  for (std::int64_t y = top; y < bottom; ++y) {
    std::uint8_t* pixel =
        image.mutableData() + y * image.bytesPerRow() + left * 4;
    for (std::int64_t x = left; x < right; ++x, pixel += 4) {
      pixel[0] = pixel[1] = pixel[2] = 0;
    }
  }
}

Bytes Png(const image::Image& image) { return *image::EncodePng(image); }

Bytes WhitePng(std::int64_t width, std::int64_t height) {
  return Png(WhiteImage(width, height));
}

Bytes Convert(const std::string& arguments, std::string_view extension) {
  static std::atomic<int> counter = 0;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("quendle-test-" + std::to_string(getpid()) + "-" +
       std::to_string(counter++) + "." + std::string(extension));
  const std::string command =
      "convert " + arguments + " '" + path.string() + "' 2>/dev/null";
  Bytes bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file),
                 std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(path);
  return bytes;
}

Bytes OrientationExif(std::uint16_t orientation, bool big_endian) {
  Bytes tiff;
  AppendText(tiff, big_endian ? "MM" : "II");
  Append16(tiff, 42, big_endian);
  Append32(tiff, 8, big_endian);  // first directory
  Append16(tiff, 1, big_endian);  // one entry
  Append16(tiff, 0x0112, big_endian);
  Append16(tiff, 3, big_endian);  // SHORT
  Append32(tiff, 1, big_endian);  // one value
  Append16(tiff, orientation, big_endian);
  Append16(tiff, 0, big_endian);  // padding of the value field
  Append32(tiff, 0, big_endian);  // no next directory
  return tiff;
}

Bytes WithPngChunk(const Bytes& png, std::string_view type, const Bytes& body) {
  constexpr std::size_t kAfterIhdr = 8 + 8 + 13 + 4;
  Bytes chunk;
  Append32(chunk, static_cast<std::uint32_t>(body.size()), true);
  AppendText(chunk, type);
  chunk.insert(chunk.end(), body.begin(), body.end());
  Append32(chunk, Crc32(chunk.data() + 4, chunk.size() - 4), true);
  Bytes out(png.begin(), png.begin() + kAfterIhdr);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + kAfterIhdr, png.end());
  return out;
}

Bytes WithJpegExif(const Bytes& jpeg, const Bytes& tiff) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xff);
  out.push_back(0xe1);
  Append16(out, static_cast<std::uint16_t>(2 + 6 + tiff.size()), true);
  out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes WithWebpExif(const Bytes& webp, std::int64_t width, std::int64_t height,
                   const Bytes& tiff) {
  Bytes body;
  AppendText(body, "WEBP");
  AppendText(body, "VP8X");
  Append32(body, 10, false);
  body.insert(body.end(), {0x08, 0, 0, 0});  // EXIF flag, reserved
  Append24(body, static_cast<std::uint32_t>(width - 1));
  Append24(body, static_cast<std::uint32_t>(height - 1));
  body.insert(body.end(), webp.begin() + 12, webp.end());  // the image chunk
  AppendText(body, "EXIF");
  Append32(body, static_cast<std::uint32_t>(tiff.size()), false);
  body.insert(body.end(), tiff.begin(), tiff.end());
  if (tiff.size() % 2 != 0) body.push_back(0);
  Bytes out;
  AppendText(out, "RIFF");
  Append32(out, static_cast<std::uint32_t>(body.size()), false);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace quendle::testing
