#include "platform/version/platform_version.h"

#include <atomic>

namespace quendle::platform {
namespace {
std::atomic<int> major_version{kNewestMajorVersion};
}  // namespace

int MajorVersion() { return major_version.load(std::memory_order_relaxed); }

void SetMajorVersionForTesting(int major) {
  major_version.store(major, std::memory_order_relaxed);
}

}  // namespace quendle::platform
