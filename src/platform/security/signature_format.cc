#include "platform/security/signature_format.h"

#include <algorithm>
#include <cstring>

namespace quendle::security {
namespace {

constexpr std::string_view kDirectoryMagic = "qcd1";
constexpr std::size_t kDirectoryFixedSize =
    kDirectoryMagic.size() + 8 + 8 + 32 + 4;

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value,
                  int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::uint64_t GetBigEndian(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

}  // namespace

std::vector<std::uint8_t> EncodeCodeDirectory(const CodeDirectory& directory) {
  std::vector<std::uint8_t> out(kDirectoryMagic.begin(), kDirectoryMagic.end());
  out.reserve(kDirectoryFixedSize + directory.identifier.size());
  PutBigEndian(out, directory.flags, 8);
  PutBigEndian(out, directory.codeLength, 8);
  out.insert(out.end(), directory.codeHash.begin(), directory.codeHash.end());
  PutBigEndian(out, directory.identifier.size(), 4);
  out.insert(out.end(), directory.identifier.begin(),
             directory.identifier.end());
  return out;
}

std::expected<CodeDirectory, OSStatus> DecodeCodeDirectory(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kDirectoryFixedSize || !StartsWith(bytes, kDirectoryMagic))
    return std::unexpected(errSecCSBadObjectFormat);
  const std::uint8_t* p = bytes.data() + kDirectoryMagic.size();
  CodeDirectory directory;
  directory.flags = GetBigEndian(p, 8);
  directory.codeLength = GetBigEndian(p + 8, 8);
  std::copy_n(p + 16, 32, directory.codeHash.begin());
  const std::uint64_t identifier_size = GetBigEndian(p + 48, 4);
  if (identifier_size > kMaxIdentifierBytes ||
      identifier_size != bytes.size() - kDirectoryFixedSize) {
    return std::unexpected(errSecCSBadObjectFormat);
  }
  directory.identifier.assign(
      reinterpret_cast<const char*>(bytes.data() + kDirectoryFixedSize),
      identifier_size);
  return directory;
}

std::expected<std::size_t, OSStatus> ReadSignatureTrailer(
    std::span<const std::uint8_t> trailer, std::uint64_t file_size) {
  if (trailer.size() != kSignatureTrailerSize ||
      file_size < kSignatureTrailerSize ||
      !StartsWith(trailer.subspan(12), kSignatureMagic)) {
    return std::unexpected(errSecCSUnsigned);
  }
  if (GetBigEndian(trailer.data() + 8, 4) != kSignatureFormatVersion) {
    return std::unexpected(errSecCSSignatureUnsupported);
  }
  const std::uint64_t blob_size = GetBigEndian(trailer.data(), 8);
  if (blob_size == 0 || blob_size > file_size - kSignatureTrailerSize) {
    return std::unexpected(errSecCSBadObjectFormat);
  }
  return static_cast<std::size_t>(blob_size);
}

std::expected<AppendedSignature, OSStatus> SplitAppendedSignature(
    std::span<const std::uint8_t> file) {
  if (file.size() < kSignatureTrailerSize) {
    return std::unexpected(errSecCSUnsigned);
  }
  auto blob_size =
      ReadSignatureTrailer(file.last(kSignatureTrailerSize), file.size());
  if (!blob_size) return std::unexpected(blob_size.error());
  const std::size_t code_size =
      file.size() - kSignatureTrailerSize - *blob_size;
  return AppendedSignature{file.first(code_size),
                           file.subspan(code_size, *blob_size)};
}

std::vector<std::uint8_t> AppendSignature(std::span<const std::uint8_t> code,
                                          std::span<const std::uint8_t> blob) {
  std::vector<std::uint8_t> out;
  out.reserve(code.size() + blob.size() + kSignatureTrailerSize);
  out.insert(out.end(), code.begin(), code.end());
  out.insert(out.end(), blob.begin(), blob.end());
  PutBigEndian(out, blob.size(), 8);
  PutBigEndian(out, kSignatureFormatVersion, 4);
  out.insert(out.end(), kSignatureMagic.begin(), kSignatureMagic.end());
  return out;
}

}  // namespace quendle::security
