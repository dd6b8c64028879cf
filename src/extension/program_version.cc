#include "extension/program_version.h"

#include "build_settings.h"
#include "extension/bridge_constants.h"

namespace quendle {

std::string ProgramVersionText(std::string_view program, VersionDetail detail) {
  std::string text = std::string(program) + " " + build::kPackageVersion + "\n";
  if (detail == VersionDetail::withIdentity) {
    text += "service " + BridgeConstants::serviceName() + "\n";
    text += "team identifier " + std::string(BridgeConstants::teamIdentifier) +
            "\n";
  }
  return text;
}

}  // namespace quendle
