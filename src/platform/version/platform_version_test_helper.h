// For tests only: sets the platform version that MajorVersion() reports, so
// that the branches for older releases can be reached. The write is atomic;
// set it before starting work that reads it.
#ifndef QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_TEST_HELPER_H_
#define QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_TEST_HELPER_H_

namespace quendle::platform {

class PlatformVersionTestHelper {
 public:
  static void SetMajorVersion(int major);
};

}  // namespace quendle::platform

#endif  // QUENDLE_PLATFORM_VERSION_PLATFORM_VERSION_TEST_HELPER_H_
