// JPEG on libjpeg-turbo. Its errors arrive through longjmp, so each library
// call runs inside a small guard function that holds no C++ object. The
// decoder is stopped after a bounded number of progressive scans, which
// otherwise let a small file take seconds (every scan is a pass over the
// whole image), and its whole-image buffers are held to what the largest
// image of four components needs.
#include <csetjmp>
#include <cstring>

// jpeglib.h uses FILE and size_t without including their headers.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "platform/image/codecs.h"
#include "platform/image/exif.h"

namespace quendle::image::internal {
namespace {

// Encoders' progressive scripts take about ten scans; a hundred leaves room
// for any sensible one.
constexpr int kMaxScans = 100;
// The coefficients of 12,000,000 pixels in four components, two bytes each.
constexpr long kMaxBufferBytes = 12'000'000L * 4 * 2;

struct ErrorManager {
  jpeg_error_mgr library;
  std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void DiscardMessage(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxScans) ErrorExit(cinfo);
}

// One decompressor with its error and progress handlers, released on every
// path by the destructor.
class Decompressor {
 public:
  Decompressor() {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = jpeg_std_error(&errors_.library);
    errors_.library.error_exit = ErrorExit;
    errors_.library.output_message = DiscardMessage;
    progress_.progress_monitor = LimitScans;
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct& cinfo() { return cinfo_; }

  bool open(Data data, bool keep_exif) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.mem->max_memory_to_use = kMaxBufferBytes;
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, data.data(), static_cast<unsigned long>(data.size()));
    if (keep_exif) jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&cinfo_, TRUE);
    return true;
  }

  bool start(J_COLOR_SPACE color_space) {
    if (setjmp(errors_.jump)) return false;
    cinfo_.out_color_space = color_space;
    jpeg_start_decompress(&cinfo_);
    return true;
  }

  bool readRow(std::uint8_t* row) {
    if (setjmp(errors_.jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&cinfo_, rows, 1) == 1;
  }

  bool finish() {
    if (setjmp(errors_.jump)) return false;
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

 private:
  jpeg_decompress_struct cinfo_;
  ErrorManager errors_;
  jpeg_progress_mgr progress_{};
  bool created_ = false;
};

}  // namespace

std::optional<ImageHeader> ReadJpegHeader(Data data) {
  Decompressor decompressor;
  if (!decompressor.open(data, /*keep_exif=*/true)) return std::nullopt;
  const jpeg_decompress_struct& cinfo = decompressor.cinfo();
  if (cinfo.image_width == 0 || cinfo.image_height == 0) return std::nullopt;
  ImageHeader header;
  header.width = cinfo.image_width;
  header.height = cinfo.image_height;
  header.count = 1;
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr;
       marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
        std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      header.orientation =
          ExifOrientation(Data(marker->data, marker->data_length));
      break;
    }
  }
  return header;
}

std::optional<Image> DecodeJpeg(Data data, const ImageHeader& header) {
  Decompressor decompressor;
  if (!decompressor.open(data, /*keep_exif=*/false)) return std::nullopt;
  const jpeg_decompress_struct& cinfo = decompressor.cinfo();
  if (cinfo.image_width != header.width ||
      cinfo.image_height != header.height) {
    return std::nullopt;
  }
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image || !decompressor.start(JCS_EXT_RGBA)) return std::nullopt;
  if (cinfo.output_width != header.width ||
      cinfo.output_height != header.height || cinfo.output_components != 4) {
    return std::nullopt;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* row =
        image->mutableData() +
        std::size_t{cinfo.output_scanline} * image->bytesPerRow();
    if (!decompressor.readRow(row)) return std::nullopt;
  }
  if (!decompressor.finish()) return std::nullopt;
  return image;
}

}  // namespace quendle::image::internal
