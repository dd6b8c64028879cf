/*
 * Finds the orientation tag by walking the first TIFF directory, then converts its value by the
 * type the entry declares. The byte order mark at the start fixes how every later number is read,
 * so the reader is built only once that mark is known. The reader's accessors do no bounds checks:
 * the code proves a range with has(), or by the 8-byte header check, before reading from it.
 */
#include "platform/image/exif.h"

#include <cstring>
#include <string>

namespace quendle::image {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool big_endian)
      : data_(data), big_endian_(big_endian) {}

  // Subtracts instead of adding offset and size, which could wrap around. With 20 bytes, offset 16
  // and size 8, the test is 8 <= 4, so the range is refused.
  bool has(std::size_t offset, std::size_t size) const {
    return offset <= data_.size() && size <= data_.size() - offset;
  }
  std::uint16_t u16(std::size_t offset) const {
    const std::uint8_t* p = data_.data() + offset;
    // The bytes 01 12 give 0x0112 in big-endian order and 0x1201 in little-endian order.
    return big_endian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                       : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(std::size_t offset) const {
    const std::uint32_t a = u16(offset);
    const std::uint32_t b = u16(offset + 2);
    // u16 has already put the bytes of each half in order; only the order of the halves is left to
    // settle.
    return big_endian_ ? (a << 16 | b) : (b << 16 | a);
  }
  std::uint8_t u8(std::size_t offset) const { return data_[offset]; }

 private:
  std::span<const std::uint8_t> data_;
  bool big_endian_;
};

// The tag's value from its 12-byte directory entry at `entry`.
std::optional<foundation::Value> EntryValue(const TiffReader& tiff,
                                            std::size_t entry) {
  // The caller has checked all 12 bytes: tag at 0, type at 2, count at 4, and at 8 the value
  // itself or the offset of a longer one.
  const std::uint16_t type = tiff.u16(entry + 2);
  const std::uint32_t count = tiff.u32(entry + 4);
  const std::size_t inline_value = entry + 8;
  if (count == 0) return std::nullopt;
  switch (type) {
    case 1:  // BYTE
      return foundation::Value(std::int64_t{tiff.u8(inline_value)});
    case 6:  // SBYTE
      return foundation::Value(
          std::int64_t{static_cast<std::int8_t>(tiff.u8(inline_value))});
    // A value shorter than four bytes sits at the start of the field in both byte orders, so it is
    // read there and not as a u32.
    case 3:  // SHORT
      return foundation::Value(std::int64_t{tiff.u16(inline_value)});
    case 8:  // SSHORT
      return foundation::Value(
          std::int64_t{static_cast<std::int16_t>(tiff.u16(inline_value))});
    case 4:  // LONG
      return foundation::Value(std::int64_t{tiff.u32(inline_value)});
    case 9:  // SLONG
      return foundation::Value(
          std::int64_t{static_cast<std::int32_t>(tiff.u32(inline_value))});
    case 5:     // RATIONAL
    case 10: {  // SRATIONAL
      // Two 32-bit numbers cannot fit in the field, so it holds an offset taken from the file,
      // which needs its own check.
      const std::size_t offset = tiff.u32(inline_value);
      if (!tiff.has(offset, 8)) return std::nullopt;
      const std::uint32_t raw_numerator = tiff.u32(offset);
      const std::uint32_t raw_denominator = tiff.u32(offset + 4);
      const double numerator =
          type == 5
              ? static_cast<double>(raw_numerator)
              : static_cast<double>(static_cast<std::int32_t>(raw_numerator));
      const double denominator =
          type == 5
              ? static_cast<double>(raw_denominator)
              : static_cast<double>(static_cast<std::int32_t>(raw_denominator));
      if (denominator == 0) return std::nullopt;
      return foundation::Value(numerator / denominator);
    }
    case 2: {  // ASCII, at most 4 bytes inline, else at an offset
      // The count includes the closing NUL: "6" has count 2 and is inline, while a count of 5 is
      // stored elsewhere.
      const std::size_t offset =
          count <= 4 ? inline_value
                     : static_cast<std::size_t>(tiff.u32(inline_value));
      if (!tiff.has(offset, count)) return std::nullopt;
      std::string text;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = tiff.u8(offset + i);
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
      }
      return foundation::Value(std::move(text));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<foundation::Value> ExifOrientation(
    std::span<const std::uint8_t> exif) {
  // TIFF offsets count from the byte order mark, so the marker must go before any offset is used.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) {
    exif = exif.subspan(6);
  }
  if (exif.size() < 8) return std::nullopt;
  bool big_endian;
  if (exif[0] == 'I' && exif[1] == 'I') {
    big_endian = false;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  const TiffReader tiff(exif, big_endian);
  if (tiff.u16(2) != 42) return std::nullopt;
  const std::size_t directory = tiff.u32(4);
  if (!tiff.has(directory, 2)) return std::nullopt;
  const std::size_t entries = tiff.u16(directory);
  for (std::size_t i = 0; i < entries; ++i) {
    // The entries follow the 2-byte count: with the directory at 8, entry 2 starts at 8 + 2 + 24 =
    // 34.
    const std::size_t entry = directory + 2 + 12 * i;
    if (!tiff.has(entry, 12)) return std::nullopt;
    // The first orientation entry decides, even when its value turns out to be unusable.
    if (tiff.u16(entry) == kOrientationTag) return EntryValue(tiff, entry);
  }
  return std::nullopt;
}

}  // namespace quendle::image
