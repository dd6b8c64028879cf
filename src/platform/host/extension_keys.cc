/*
 * Chooses the profile key on each call by comparing the platform's major version with 14.
 */
#include "platform/host/extension_keys.h"

#include "platform/version/platform_version.h"

namespace quendle::host {

std::string_view ProfileKey() {
  return platform::MajorVersion() >= 14 ? SFExtensionProfileKey
                                        : kLegacyProfileKey;
}

}  // namespace quendle::host
