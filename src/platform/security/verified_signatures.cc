#include "platform/security/verified_signatures.h"

#include <algorithm>

namespace quendle::security {
namespace {

bool SameBytes(std::span<const std::uint8_t> a,
               std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

}  // namespace

std::shared_ptr<const VerifiedSignature> VerifiedSignatures::find(
    std::span<const std::uint8_t> blob) const {
  port::MutexLock lock(mutex_);
  for (const Entry& entry : entries_) {
    if (SameBytes(entry.blob, blob)) return entry.verified;
  }
  return nullptr;
}

void VerifiedSignatures::insert(
    std::span<const std::uint8_t> blob,
    std::shared_ptr<const VerifiedSignature> verified) {
  if (capacity_ == 0 || !verified) return;
  Entry entry{std::vector<std::uint8_t>(blob.begin(), blob.end()),
              std::move(verified)};
  port::MutexLock lock(mutex_);
  std::erase_if(entries_,
                [&](const Entry& old) { return SameBytes(old.blob, blob); });
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

}  // namespace quendle::security
