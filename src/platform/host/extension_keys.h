// The userInfo keys of extension requests. The message is always under
// SFExtensionMessageKey; the browser profile is under SFExtensionProfileKey
// from platform release 14 on and under the older "profile" key before.
//
// Constants and a pure function of the platform version; any thread.
#ifndef QUENDLE_PLATFORM_HOST_EXTENSION_KEYS_H_
#define QUENDLE_PLATFORM_HOST_EXTENSION_KEYS_H_

#include <string_view>

namespace quendle::host {

inline constexpr std::string_view SFExtensionMessageKey = "message";
inline constexpr std::string_view SFExtensionProfileKey = "extensionProfile";
inline constexpr std::string_view kLegacyProfileKey = "profile";

// The key under which the running platform puts the profile.
std::string_view ProfileKey();

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_EXTENSION_KEYS_H_
