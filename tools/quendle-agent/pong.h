// The reply to ping: the agent's version and the targets it updates. Plain
// value.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_PONG_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_PONG_H_

#include <string_view>

#include "build_settings.h"
#include "platform/foundation/value.h"
#include "release_version.h"

namespace quendle::agent {

// The version the simulated agents of the tests report.
inline constexpr char kAgentVersion[] = "1.0.0";

// The package's own version (debian/changelog) as a release version, which
// the signed agent reports; a version the rule cannot write stops the
// build here.
inline constexpr auto kPackageRelease =
    ToReleaseVersion(build::kPackageVersion);
static_assert(kPackageRelease.has_value(),
              "the version in debian/changelog has no release version "
              "(docs/updater.md gives the rule)");

foundation::Value Pong(std::string_view version = kAgentVersion);

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_PONG_H_
