#include "self_upgrade.h"

#include <string>

#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"
#include "platform/log/log.h"
#include "platform/security/security.h"
#include "platform/systemd/program_handover.h"
#include "trust/code_requirement.h"
#include "trust/code_signature_validator.h"

namespace quendle::agent {
namespace {

// Whether process `pid` runs the maker's signed agent, as a client would
// judge it, but also while the file it runs has been replaced: the holder
// of a hand-over is a child of the previous, replaced program.
std::expected<void, std::string> RunsTheAgent(pid_t pid) {
  auto token = security::AuditTokenForPid(pid);
  if (!token) return std::unexpected("its holder cannot be examined");
  if (security::AuditTokenToEuid(*token) !=
      security::CurrentEffectiveUserID()) {
    return std::unexpected("its holder runs as another user");
  }
  auto code = security::CodeCopyGuestWithAuditToken(*token);
  auto requirement = CodeRequirement::agent().compiled();
  if (!code || !requirement) {
    return std::unexpected("its holder's code cannot be read");
  }
  const security::OSStatus status =
      security::CodeCheckValidity(*code, *requirement);
  auto information = security::CodeCopySigningInformation(*code);
  bool hardened = false;
  if (information) {
    auto it = information->find(security::kSecCodeInfoFlags);
    hardened = it != information->end() && it->second.intValue() != nullptr &&
               (*it->second.intValue() & security::kSecCodeSignatureRuntime);
  }
  if ((status != security::errSecSuccess &&
       status != security::errSecCSStaticCodeChanged) ||
      !hardened) {
    return std::unexpected("its holder is not the signed agent (status " +
                           std::to_string(status) + ")");
  }
  return {};
}

}  // namespace

SelfUpgrade::SelfUpgrade(char** argv) : argv_(argv) {
  auto watch = systemd::ExecutableWatch::ForThisProgram();
  if (watch) {
    watch_ = std::move(*watch);
  } else {
    log::Log("cannot watch the agent's own file for upgrades", {});
  }
}

bool SelfUpgrade::TakeOver(Responder& responder) {
  auto handed = systemd::TakeHandedState();
  if (!handed) {
    log::Log("%{public}@", {handed.error()});
    return false;
  }
  if (!*handed) return false;
  const systemd::HandedState& state = **handed;
  if (auto genuine = RunsTheAgent(state.holder()); !genuine) {
    log::Log("refusing the jobs handed over: %{public}@", {genuine.error()});
    return false;
  }
  auto parsed = StrictJSON::parse(std::string_view(state.bytes()));
  const foundation::Value saved =
      parsed ? parsed->foundationObject() : foundation::Value();
  const foundation::Value* jobs = saved.find("jobs");
  if (jobs == nullptr || !responder.restoreJobs(*jobs)) {
    log::Log("the jobs handed over cannot be read; serving without them", {});
  } else {
    log::Log("took over from the previous program of this agent", {});
  }
  return true;
}

bool SelfUpgrade::newProgramReady() {
  if (!watch_) return false;
  auto replacement = watch_->replacement();
  if (!replacement) return false;
  if (replacement == judged_) return fit_;
  auto verdict = CodeSignatureValidator::validateStaticCode(
      watch_->path(), CodeRequirement::agent(),
      /*requireHardenedRuntime=*/true);
  // Replaced again while it was read: the next look judges the newest.
  if (!watch_->pathHolds(*replacement)) return false;
  judged_ = replacement;
  fit_ = verdict.has_value();
  if (!fit_) {
    log::Log("not running the new file at %{public}@: %{public}@",
             {watch_->path(), verdict.error().description()});
  }
  return fit_;
}

void SelfUpgrade::handOver(int listeningSocket, const Responder& responder) {
  if (!watch_ || !judged_ || !fit_ || !watch_->pathHolds(*judged_)) return;
  auto state = foundation::WriteJSON(
      foundation::Value::Object({{"jobs", responder.saveJobs()}}));
  if (!state) {
    log::Log("the jobs cannot be written for the new program", {});
    return;
  }
  log::Log("handing over to the new program at %{public}@", {watch_->path()});
  const std::string reason =
      systemd::ExecWithHandover(watch_->path(), argv_, listeningSocket, *state);
  // Not again for this file.
  fit_ = false;
  log::Log("cannot hand over to the new program: %{public}@", {reason});
}

}  // namespace quendle::agent
