// The container formats an image source can read, told apart by the first
// bytes of the data, never by a name or a declared type. Pure; any thread.
#ifndef QUENDLE_PLATFORM_IMAGE_IMAGE_FORMAT_H_
#define QUENDLE_PLATFORM_IMAGE_IMAGE_FORMAT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quendle::image {

enum class ImageFormat { png, jpeg, webp, gif, tiff, bmp, pnm };

// The format whose signature `data` starts with, or nullopt.
std::optional<ImageFormat> DetectImageFormat(
    std::span<const std::uint8_t> data);

// The subtype of the format's media type: "png", "jpeg", "webp", "gif",
// "tiff", "bmp" or "x-portable-anymap".
std::string_view ImageFormatName(ImageFormat format);

}  // namespace quendle::image

#endif  // QUENDLE_PLATFORM_IMAGE_IMAGE_FORMAT_H_
