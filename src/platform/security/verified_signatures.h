// A small, bounded memory of signature blobs that have been verified, so
// that a peer checked on every connection does not pay for decoding and
// verifying the same certificates each time.
//
// It is sound because verifying a blob against a fixed anchor is a function
// of the blob's bytes and of the time alone: an entry is found only by the
// exact bytes of the blob, and keeps the chain's validity window so that
// the caller checks the time again on every use. What the blob signs, the
// code's length and hash, is compared with the file on every check, so a
// changed file is always refused. Nothing else (path, inode, time stamps)
// is ever remembered.
//
// Thread-safe. Entries are immutable and shared; the oldest entry makes
// room for a new one.
#ifndef QUENDLE_PLATFORM_SECURITY_VERIFIED_SIGNATURES_H_
#define QUENDLE_PLATFORM_SECURITY_VERIFIED_SIGNATURES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/security/signature_reader.h"

namespace quendle::security {

// What verifying a blob established.
struct VerifiedSignature {
  SignatureContents contents;
  ValidityWindow validity;
};

class VerifiedSignatures {
 public:
  static constexpr std::size_t kDefaultCapacity = 16;
  explicit VerifiedSignatures(std::size_t capacity = kDefaultCapacity)
      : capacity_(capacity) {}

  // The entry for exactly these bytes, or nullptr.
  std::shared_ptr<const VerifiedSignature> find(
      std::span<const std::uint8_t> blob) const;
  // Remembers `verified` for `blob`; an entry for the same bytes is
  // replaced.
  void insert(std::span<const std::uint8_t> blob,
              std::shared_ptr<const VerifiedSignature> verified);

 private:
  struct Entry {
    std::vector<std::uint8_t> blob;
    std::shared_ptr<const VerifiedSignature> verified;
  };
  const std::size_t capacity_;
  mutable port::Mutex mutex_;
  std::deque<Entry> entries_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_VERIFIED_SIGNATURES_H_
