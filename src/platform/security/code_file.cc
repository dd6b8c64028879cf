#include "platform/security/code_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/security/signature_format.h"

namespace quendle::security {
namespace {

// Small enough to stay in the core's cache between the read and the hash.
constexpr std::size_t kChunkBytes = 128 << 10;

// Exactly `size` bytes at `offset`; false on an error or an early end.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size,
                 std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::expected<CodeFile, OSStatus> ReadCodeFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > kMaxCodeBytes) {
    return std::unexpected(errSecCSBadObjectFormat);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  CodeFile file;
  if (size < kSignatureTrailerSize) {
    file.signature = std::unexpected(errSecCSUnsigned);
    return file;
  }
  std::uint8_t trailer[kSignatureTrailerSize];
  if (!ReadExactly(fd, trailer, sizeof trailer, size - sizeof trailer)) {
    return std::unexpected(errSecCSBadObjectFormat);
  }
  auto blob_size = ReadSignatureTrailer(trailer, size);
  if (!blob_size) {
    file.signature = std::unexpected(blob_size.error());
    return file;
  }

  // The file may change while it is read; whatever is read is what gets
  // hashed and checked, so a change can only make the check fail.
  file.codeLength = size - sizeof trailer - *blob_size;
  auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
  crypto::Sha256Hasher hasher;
  for (std::uint64_t offset = 0; offset < file.codeLength;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunkBytes, file.codeLength - offset));
    if (!ReadExactly(fd, chunk.get(), n, offset)) {
      return std::unexpected(errSecCSBadObjectFormat);
    }
    hasher.update(chunk.get(), n);
    offset += n;
  }
  file.codeHash = hasher.finish();
  std::vector<std::uint8_t> blob(*blob_size);
  if (!ReadExactly(fd, blob.data(), blob.size(), file.codeLength)) {
    return std::unexpected(errSecCSBadObjectFormat);
  }
  file.signature = std::move(blob);
  return file;
}

}  // namespace quendle::security
