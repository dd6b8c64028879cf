#include "platform/version/platform_version.h"

#include <atomic>

#include "platform/version/platform_version_test_helper.h"

namespace quendle::platform {
namespace {
std::atomic<int> major_version{kNewestMajorVersion};
}  // namespace

int MajorVersion() { return major_version.load(std::memory_order_relaxed); }

void PlatformVersionTestHelper::SetMajorVersion(int major) {
  major_version.store(major, std::memory_order_relaxed);
}

}  // namespace quendle::platform
