// GIF on giflib. The header pass walks the record list, skipping each
// frame's compressed data unread, and stops at the second frame: callers only
// ask whether a file is one image, and giflib grows its frame list by one
// entry per frame, which makes walking a long animation quadratic. Decoding
// draws the first frame on a transparent logical screen, as browsers do.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/codecs.h"

namespace quendle::image::internal {
namespace {

struct Reader {
  Data data;
  std::size_t offset = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* buffer, int wanted) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t left = reader->data.size() - reader->offset;
  const std::size_t size = std::min<std::size_t>(left, std::max(wanted, 0));
  std::memcpy(buffer, reader->data.data() + reader->offset, size);
  reader->offset += size;
  return static_cast<int>(size);
}

class GifFile {
 public:
  explicit GifFile(Data data) : reader_{data} {
    int error = 0;
    gif_ = DGifOpen(&reader_, ReadBytes, &error);
  }
  ~GifFile() {
    if (gif_ != nullptr) {
      int error = 0;
      DGifCloseFile(gif_, &error);
    }
  }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  GifFileType* get() const { return gif_; }

 private:
  Reader reader_;
  GifFileType* gif_ = nullptr;
};

bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

bool SkipImageData(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

}  // namespace

std::optional<ImageHeader> ReadGifHeader(Data data) {
  GifFile file(data);
  GifFileType* gif = file.get();
  if (gif == nullptr || gif->SWidth <= 0 || gif->SHeight <= 0) {
    return std::nullopt;
  }
  ImageHeader header;
  header.width = gif->SWidth;
  header.height = gif->SHeight;
  // A damaged tail ends the count; the frames before it still count.
  for (bool done = false; !done && header.count < kCountedImages;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) break;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif) != GIF_OK || !SkipImageData(gif)) {
          done = true;
          break;
        }
        ++header.count;
        break;
      case EXTENSION_RECORD_TYPE:
        done = !SkipExtension(gif);
        break;
      default:
        done = true;
        break;
    }
  }
  return header;
}

std::optional<Image> DecodeGif(Data data, const ImageHeader& header) {
  GifFile file(data);
  GifFileType* gif = file.get();
  if (gif == nullptr || gif->SWidth != header.width ||
      gif->SHeight != header.height) {
    return std::nullopt;
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return std::nullopt;
    break;
  }
  if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colors =
      frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr || frame.Width <= 0 ||
      frame.Height <= 0 || frame.Width > header.width ||
      frame.Height > header.height) {
    return std::nullopt;
  }
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image) return std::nullopt;

  // What the frame leaves uncovered, and its transparent pixels, show
  // through, as browsers draw them: no opacity, which reads as paper. The
  // screen's background colour is ignored, as browsers ignore it.
  for (std::int64_t y = 0; y < header.height; ++y) {
    std::uint8_t* out = image->mutableData() + y * image->bytesPerRow();
    std::fill(out, out + header.width * 4, std::uint8_t{0});
  }

  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  // Interlaced frames arrive in four passes of rows.
  static constexpr int kPassStart[] = {0, 4, 2, 1};
  static constexpr int kPassStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kPassStart[pass] : 0;
    const int step = frame.Interlace ? kPassStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) {
        return std::nullopt;
      }
      const std::int64_t y = std::int64_t{frame.Top} + row;
      if (frame.Top < 0 || y >= header.height) continue;
      std::uint8_t* out = image->mutableData() + y * image->bytesPerRow();
      for (int column = 0; column < frame.Width; ++column) {
        const std::int64_t x = std::int64_t{frame.Left} + column;
        if (frame.Left < 0 || x >= header.width) continue;
        const int index = line[static_cast<std::size_t>(column)];
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType color = colors->Colors[index];
        std::uint8_t* pixel = out + x * 4;
        pixel[0] = color.Red;
        pixel[1] = color.Green;
        pixel[2] = color.Blue;
        pixel[3] = 255;
      }
    }
  }
  return image;
}

}  // namespace quendle::image::internal
