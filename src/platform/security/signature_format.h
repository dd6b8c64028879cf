// The byte layout of an appended code signature.
//
// A signed file is the code (the program's own bytes), then the signature
// blob (a DER CMS SignedData whose content is the code directory), then a
// fixed trailer: the blob's length (8 bytes, big-endian), the format version
// (4 bytes, big-endian) and a magic text. Putting the trailer last keeps the
// program runnable and lets a reader find the signature from the file's end.
//
// The code directory is: the magic "qcd1", flags (8 bytes), the code length
// (8 bytes), the SHA-256 of the code (32 bytes), the identifier's length
// (4 bytes) and the identifier, integers big-endian, nothing after it.
//
// Pure functions on byte spans; any thread. Readers never read outside the
// span they are given.
#ifndef QUENDLE_PLATFORM_SECURITY_SIGNATURE_FORMAT_H_
#define QUENDLE_PLATFORM_SECURITY_SIGNATURE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/security/security.h"

namespace quendle::security {

inline constexpr std::string_view kSignatureMagic =
    "~Quendle signature appended~\n";
inline constexpr std::uint32_t kSignatureFormatVersion = 1;
inline constexpr std::size_t kSignatureTrailerSize =
    8 + 4 + kSignatureMagic.size();
// Identifiers are short reverse-DNS names; a bound keeps a bad directory from
// asking for a huge allocation.
inline constexpr std::size_t kMaxIdentifierBytes = 4096;

struct CodeDirectory {
  std::uint64_t flags = 0;
  std::uint64_t codeLength = 0;
  crypto::Sha256Digest codeHash{};
  std::string identifier;  // empty: the signature names no identifier

  friend bool operator==(const CodeDirectory&, const CodeDirectory&) = default;
};

std::vector<std::uint8_t> EncodeCodeDirectory(const CodeDirectory& directory);
// errSecCSBadObjectFormat unless `bytes` is exactly one code directory.
std::expected<CodeDirectory, OSStatus> DecodeCodeDirectory(
    std::span<const std::uint8_t> bytes);

// A signed file split into its parts; both spans point into the file.
struct AppendedSignature {
  std::span<const std::uint8_t> code;
  std::span<const std::uint8_t> blob;
};

// errSecCSUnsigned when the file does not end in the trailer;
// errSecCSSignatureUnsupported for another format version;
// errSecCSBadObjectFormat when the blob's length does not fit the file.
std::expected<AppendedSignature, OSStatus> SplitAppendedSignature(
    std::span<const std::uint8_t> file);

// The blob's size from the last kSignatureTrailerSize bytes (`trailer`) of
// a file of `file_size` bytes, so that a reader need not hold the whole
// file; errors as for SplitAppendedSignature.
std::expected<std::size_t, OSStatus> ReadSignatureTrailer(
    std::span<const std::uint8_t> trailer, std::uint64_t file_size);

// The code followed by the blob and the trailer.
std::vector<std::uint8_t> AppendSignature(std::span<const std::uint8_t> code,
                                          std::span<const std::uint8_t> blob);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_SIGNATURE_FORMAT_H_
