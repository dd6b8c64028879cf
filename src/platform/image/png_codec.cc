// PNG: the chunk list is walked by hand for IHDR, acTL (animation) and eXIf,
// which libpng would only reach by decoding. Pixels come from libpng's
// reader, which is told first to skip every ancillary chunk that does not
// change a pixel: text (each compressed chunk may inflate to 8 MB, and a
// file may hold hundreds before its pixels), colour profiles and the rest.
// Its user limits bound what is left: the size the header promised, a few
// kept chunks, small ones. Its errors arrive through longjmp, so the
// library calls run inside guard functions that hold no C++ object.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/image/codecs.h"
#include "platform/image/exif.h"

namespace quendle::image::internal {
namespace {

constexpr std::size_t kSignatureSize = 8;
// PNG sizes and lengths are at most 2^31 - 1.
constexpr std::uint32_t kMaxPngValue = 0x7fffffff;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Whether every chunk up to IEND fits in the file. libpng takes a chunk's
// length at its word and allocates for it before it finds the file short:
// a file of a few bytes would have it ask for 2 GB.
bool ChunksFitTheFile(Data data) {
  std::size_t offset = kSignatureSize;
  while (offset + 8 <= data.size()) {
    const std::uint32_t length = BigEndian32(data.data() + offset);
    if (length > kMaxPngValue || length > data.size() - offset - 8) {
      return false;
    }
    if (std::memcmp(data.data() + offset + 4, "IEND", 4) == 0) return true;
    offset += 8 + std::size_t{length} + 4;
  }
  return true;
}

}  // namespace

std::optional<ImageHeader> ReadPngHeader(Data data) {
  std::size_t offset = kSignatureSize;
  ImageHeader header;
  bool have_ihdr = false;
  bool seen_idat = false;
  bool seen_exif = false;
  while (offset + 8 <= data.size()) {
    const std::uint32_t length = BigEndian32(data.data() + offset);
    const char* type = reinterpret_cast<const char*>(data.data() + offset + 4);
    if (length > kMaxPngValue || length > data.size() - offset - 8) break;
    const Data body = data.subspan(offset + 8, length);
    if (!have_ihdr) {
      // The first chunk must be a well-formed IHDR, or this is no PNG.
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
        return std::nullopt;
      }
      const std::uint32_t width = BigEndian32(body.data());
      const std::uint32_t height = BigEndian32(body.data() + 4);
      if (width == 0 || height == 0 || width > kMaxPngValue ||
          height > kMaxPngValue) {
        return std::nullopt;
      }
      header.width = width;
      header.height = height;
      header.count = 1;
      have_ihdr = true;
    } else if (std::memcmp(type, "acTL", 4) == 0 && !seen_idat && length == 8) {
      const std::uint32_t frames = BigEndian32(body.data());
      if (frames > 0) header.count = frames;
    } else if (std::memcmp(type, "eXIf", 4) == 0 && !seen_exif) {
      seen_exif = true;
      header.orientation = ExifOrientation(body);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      seen_idat = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    offset += 8 + std::size_t{length} + 4;  // length, type, data, CRC
  }
  if (!have_ihdr) return std::nullopt;
  return header;
}

namespace {

// Ancillary chunks that libpng still reads, and how large each may be.
constexpr png_uint_32 kMaxKeptChunks = 16;
constexpr png_alloc_size_t kMaxChunkBytes = 64 * 1024;

// The chunks that change how pixels come out; every other ancillary chunk
// is skipped unread.
constexpr png_byte kPixelChunks[] = "gAMA\0sRGB\0cHRM\0sBIT";

struct Source {
  Data data;
  std::size_t offset = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (size > source->data.size() - source->offset) {
    png_error(png, "read past the end");
  }
  std::memcpy(out, source->data.data() + source->offset, size);
  source->offset += size;
}

[[noreturn]] void Fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void Ignore(png_structp, png_const_charp) {}

// Reads the header and sets the decoder up for 8-bit RGBA in sRGB, with
// alpha not premultiplied, as the other formats decode; false on any error,
// or when the image is not `width` x `height`.
bool Start(png_structp png, png_infop info, Source* source, std::uint32_t width,
           std::uint32_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, ReadFromMemory);
  png_set_user_limits(png, width, height);
  png_set_chunk_cache_max(png, kMaxKeptChunks);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPixelChunks,
                              4);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != width ||
      png_get_image_height(png, info) != height) {
    return false;
  }
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == std::size_t{width} * 4;
}

bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace

std::optional<Image> DecodePng(Data data, const ImageHeader& header) {
  if (!ChunksFitTheFile(data)) return std::nullopt;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  struct Release {
    png_structp& png;
    png_infop& info;
    ~Release() { png_destroy_read_struct(&png, &info, nullptr); }
  } release{png, info};
  if (info == nullptr) return std::nullopt;
  Source source{.data = data};
  if (!Start(png, info, &source, static_cast<std::uint32_t>(header.width),
             static_cast<std::uint32_t>(header.height))) {
    return std::nullopt;
  }
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image) return std::nullopt;
  std::vector<png_bytep> rows(static_cast<std::size_t>(header.height));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = image->mutableData() + y * image->bytesPerRow();
  }
  // The chunks after the pixels are of no interest: they are not read.
  if (!ReadRows(png, rows.data())) return std::nullopt;
  return image;
}

}  // namespace quendle::image::internal
