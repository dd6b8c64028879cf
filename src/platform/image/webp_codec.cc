// WebP: the demux API reads the container (canvas, frame count, EXIF chunk)
// without decoding; a still image is decoded straight into our buffer.
#include <webp/decode.h>
#include <webp/demux.h>

#include "platform/image/codecs.h"
#include "platform/image/exif.h"

namespace quendle::image::internal {

std::optional<ImageHeader> ReadWebpHeader(Data data) {
  const WebPData webp = {data.data(), data.size()};
  // The demuxer points into the caller's bytes and is freed by hand, so no return may come between
  // the null check and WebPDemuxDelete.
  WebPDemuxer* demux = WebPDemux(&webp);
  if (demux == nullptr) return std::nullopt;
  ImageHeader header;
  header.width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  header.height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  header.count = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  if (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) {
    WebPChunkIterator chunk;
    // Chunk numbers start at 1; 0 would ask for the last one. The iterator needs releasing only
    // when the lookup succeeds.
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      header.orientation =
          ExifOrientation(Data(chunk.chunk.bytes, chunk.chunk.size));
      WebPDemuxReleaseChunkIterator(&chunk);
    }
  }
  WebPDemuxDelete(demux);
  if (header.width == 0 || header.height == 0) return std::nullopt;
  return header;
}

std::optional<Image> DecodeWebp(Data data, const ImageHeader& header) {
  WebPBitstreamFeatures features;
  // Only the start of the data is parsed here, so an animation, or a size other than the header's,
  // is refused before pixels are allocated.
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK ||
      features.has_animation || features.width != header.width ||
      features.height != header.height) {
    return std::nullopt;
  }
  std::optional<Image> image = Image::Allocate(header.width, header.height);
  if (!image) return std::nullopt;
  // The decoder gets the buffer's full size and returns null if the rows would not fit: 100 x 50
  // pixels without gaps give 400 * 50 = 20000 bytes.
  const std::size_t size =
      image->bytesPerRow() * static_cast<std::size_t>(header.height);
  if (WebPDecodeRGBAInto(data.data(), data.size(), image->mutableData(), size,
                         static_cast<int>(image->bytesPerRow())) == nullptr) {
    return std::nullopt;
  }
  return image;
}

}  // namespace quendle::image::internal
