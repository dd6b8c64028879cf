// TIFF on libtiff, read from memory. The header pass reads the first
// directory only: its size, whether a second one (a page) follows, and the
// orientation tag, which has the layout of an EXIF block. Decoding goes
// through libtiff's RGBA interface, which reads every layout a scanner or
// an image program writes: strips and tiles, 1 to 16 bits a sample, grey,
// palette, RGB, YCbCr and CMYK, with or without alpha, and every codec
// libtiff has. It gives alpha premultiplied; pixels come out composited on
// white and opaque, as stored (never flipped).
//
// libtiff allocates for what the file claims (strip and tile buffers, tag
// arrays) before it can tell a lie; every single allocation is capped at
// what the largest image the header allows could need, so that a lying
// file fails instead of taking the memory.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/image/codecs.h"
#include "platform/image/exif.h"

namespace quendle::image::internal {
namespace {

// What the directory, its tag arrays and a codec's state may take, beyond
// the pixels themselves.
constexpr tmsize_t kBookkeepingBytes = tmsize_t{16} << 20;
// The most bytes a pixel can take in a file: four samples of 16 bits.
constexpr tmsize_t kMaxBytesPerPixel = 8;

struct MemoryFile {
  Data data;
  toff_t offset = 0;
};

tsize_t ReadMemory(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->offset >= file->data.size()) return 0;
  const std::size_t count = std::min<std::size_t>(
      static_cast<std::size_t>(size), file->data.size() - file->offset);
  std::memcpy(buffer, file->data.data() + file->offset, count);
  file->offset += count;
  return static_cast<tsize_t>(count);
}

tsize_t WriteMemory(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = file->offset;
  if (whence == SEEK_END) base = file->data.size();
  // Offsets come from the file; one that wraps around is refused.
  if (offset > static_cast<toff_t>(-1) - base) return static_cast<toff_t>(-1);
  file->offset = base + offset;
  return file->offset;
}

int CloseMemory(thandle_t) { return 0; }

toff_t MemorySize(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->data.size();
}

// No mapping: libtiff then reads into buffers of its own and never touches
// the caller's bytes.
int MapMemory(thandle_t, tdata_t*, toff_t*) { return 0; }
void UnmapMemory(thandle_t, tdata_t, toff_t) {}

// A damaged file is an answer here, not a message for stderr.
int Silence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// `file` must outlive the handle. No single allocation may pass
// `max_allocation` bytes.
TiffPtr Open(MemoryFile& file, tmsize_t max_allocation) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, max_allocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, Silence, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Silence, nullptr);
  TiffPtr tiff(TIFFClientOpenExt("memory", "r", &file, ReadMemory, WriteMemory,
                                 SeekMemory, CloseMemory, MemorySize, MapMemory,
                                 UnmapMemory, options));
  TIFFOpenOptionsFree(options);
  return tiff;
}

tmsize_t HeaderAllowance(Data data) {
  return kBookkeepingBytes + static_cast<tmsize_t>(data.size());
}

// White under a premultiplied colour of opacity `alpha`; a file whose
// colour is more than its alpha allows comes out white.
std::uint8_t OnWhite(std::uint32_t colour, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(
      colour + (255 - std::min<std::uint32_t>(alpha, 255)), 255));
}

// libtiff's RGBA interface reads 16-bit grey with alpha as if it had no
// alpha; this routine takes the place of its own for that layout, in its
// conventions: `pixels` holds `width` x `rows` pixels of two host-order
// 16-bit samples, rows `skip` pixels apart beyond the width; each row of
// `out` is followed by `out_skip` words; words are premultiplied.
void PutGreyAlpha16(TIFFRGBAImage* rgba, std::uint32_t* out, std::uint32_t,
                    std::uint32_t, std::uint32_t width, std::uint32_t rows,
                    std::int32_t skip, std::int32_t out_skip,
                    unsigned char* pixels) {
  const int samples = rgba->samplesperpixel;
  const bool white_is_zero = rgba->photometric == PHOTOMETRIC_MINISWHITE;
  const bool premultiplied = rgba->alpha == EXTRASAMPLE_ASSOCALPHA;
  const unsigned char* row = pixels;
  for (; rows > 0; --rows) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint16_t sample[2];
      std::memcpy(sample, row + 2 * samples * x, sizeof sample);
      std::uint32_t grey = sample[0] >> 8;
      const std::uint32_t alpha = sample[1] >> 8;
      if (white_is_zero) grey = 255 - grey;
      if (!premultiplied) grey = (grey * alpha + 127) / 255;
      *out++ = grey | grey << 8 | grey << 16 | alpha << 24;
    }
    row += 2 * samples * (static_cast<std::int64_t>(width) + skip);
    out += out_skip;
  }
}

}  // namespace

std::optional<ImageHeader> ReadTiffHeader(Data data) {
  MemoryFile file{data};
  const TiffPtr tiff = Open(file, HeaderAllowance(data));
  if (!tiff) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 ||
      width == 0 || height == 0) {
    return std::nullopt;
  }
  ImageHeader header;
  header.width = width;
  header.height = height;
  // A second directory is a second page: only whether it exists matters.
  header.count = TIFFReadDirectory(tiff.get()) == 1 ? 2 : 1;
  header.orientation = ExifOrientation(data);
  return header;
}

std::optional<Image> DecodeTiff(Data data, const ImageHeader& header) {
  MemoryFile file{data};
  const tmsize_t pixels = static_cast<tmsize_t>(header.width) *
                          static_cast<tmsize_t>(header.height);
  const TiffPtr tiff =
      Open(file, HeaderAllowance(data) + pixels * kMaxBytesPerPixel);
  if (!tiff) return std::nullopt;
  char message[1024];
  if (TIFFRGBAImageOK(tiff.get(), message) != 1) return std::nullopt;
  TIFFRGBAImage rgba;
  if (TIFFRGBAImageBegin(&rgba, tiff.get(), /*stop on error*/ 1, message) !=
      1) {
    return std::nullopt;
  }
  const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(
      &rgba, TIFFRGBAImageEnd);
  if (rgba.width != header.width || rgba.height != header.height) {
    return std::nullopt;
  }
  // Rows as they are stored, from the first: the caller decides what an
  // orientation means.
  rgba.req_orientation = rgba.orientation;
  if (rgba.isContig && rgba.alpha != 0 && rgba.bitspersample == 16 &&
      rgba.samplesperpixel >= 2 &&
      (rgba.photometric == PHOTOMETRIC_MINISBLACK ||
       rgba.photometric == PHOTOMETRIC_MINISWHITE)) {
    rgba.put.contig = PutGreyAlpha16;
  }
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image) return std::nullopt;
  // libtiff fills 32-bit words, R in the low byte, A in the high one; the
  // image's rows are those words, without a gap.
  std::uint8_t* out = image->mutableData();
  if (TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(out), rgba.width,
                       rgba.height) != 1) {
    return std::nullopt;
  }
  for (std::int64_t i = 0; i < header.width * header.height; ++i, out += 4) {
    std::uint32_t word;
    std::memcpy(&word, out, sizeof word);
    const std::uint32_t alpha = TIFFGetA(word);
    out[0] = OnWhite(TIFFGetR(word), alpha);
    out[1] = OnWhite(TIFFGetG(word), alpha);
    out[2] = OnWhite(TIFFGetB(word), alpha);
    out[3] = 255;
  }
  return image;
}

}  // namespace quendle::image::internal
