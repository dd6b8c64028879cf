// A program file as the signature checks need it, read once: the SHA-256 of
// its code (the bytes before the appended signature) and the signature blob.
// The code is hashed as it is read, in one pass through a small buffer, so
// that a check neither holds nor re-reads the whole file.
//
// Thread-safe; a CodeFile is a plain value. Internal to this folder.
#ifndef QUENDLE_PLATFORM_SECURITY_CODE_FILE_H_
#define QUENDLE_PLATFORM_SECURITY_CODE_FILE_H_

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/security/security.h"

namespace quendle::security {

struct CodeFile {
  std::uint64_t codeLength = 0;
  crypto::Sha256Digest codeHash{};  // of the first codeLength bytes
  // The blob, or why there is none: as for SplitAppendedSignature. The code
  // is only hashed when there is a blob.
  std::expected<std::vector<std::uint8_t>, OSStatus> signature;
};

// errSecCSBadObjectFormat when `fd` is not a regular file, is larger than
// kMaxCodeBytes, cannot be read, or grows shorter while it is read.
std::expected<CodeFile, OSStatus> ReadCodeFile(int fd);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_CODE_FILE_H_
