#include "ocr/data_url_admission.h"

#include <algorithm>
#include <array>

namespace quendle::ocr {
namespace {

constexpr std::array<std::string_view, 3> kAcceptedPrefixes = {
    "data:image/png;base64",
    "data:image/jpeg;base64",
    "data:image/webp;base64",
};

}  // namespace

std::expected<std::string_view, DataURLRefusal> AdmitDataURL(
    std::string_view dataUrl) {
  if (dataUrl.size() > kMaxDataURLBytes) {
    return std::unexpected(DataURLRefusal::kTooLong);
  }
  const std::size_t comma = dataUrl.find(',');
  if (comma == std::string_view::npos) {
    return std::unexpected(DataURLRefusal::kNoComma);
  }
  const std::string_view prefix = dataUrl.substr(0, comma);
  if (std::find(kAcceptedPrefixes.begin(), kAcceptedPrefixes.end(), prefix) ==
      kAcceptedPrefixes.end()) {
    return std::unexpected(DataURLRefusal::kPrefixNotAccepted);
  }
  return dataUrl.substr(comma + 1);
}

}  // namespace quendle::ocr
