#include "self_upgrade.h"

#include <string>
#include <string_view>

#include "job_store.h"
#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"
#include "platform/log/log.h"
#include "platform/security/process_protection.h"
#include "platform/security/security.h"
#include "platform/systemd/program_handover.h"
#include "trust/code_requirement.h"
#include "trust/code_signature_validator.h"

namespace quendle::agent {
namespace {

// What the agent reads from its environment: its runtime folder, the
// journal's stream, the system bus of a test bed (which the installed
// agent's secure execution ignores), and a test build's sanitizer options.
// Nothing else goes over, so that an environment padded up to the kernel's
// limit cannot make the exec fail and keep this program serving.
constexpr std::string_view kKeptVariables[] = {
    "XDG_RUNTIME_DIR", "JOURNAL_STREAM", "DBUS_SYSTEM_BUS_ADDRESS",
    "ASAN_OPTIONS",    "UBSAN_OPTIONS",  "LSAN_OPTIONS",
    "TSAN_OPTIONS"};

// Whether process `pid` runs the maker's signed agent, as a client would
// judge it, but also while the file it runs has been replaced: the holder
// of a hand-over is a child of the previous, replaced program. Only for an
// agent that runs without a group of its own, where the kernel's word on
// the state's socket says little.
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

SelfUpgrade::SelfUpgrade(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {
  auto program = security::ThisProgram::Find();
  if (program) {
    program_ = std::move(*program);
  } else {
    log::Log("cannot watch the agent's own file for upgrades", {});
  }
}

bool SelfUpgrade::TakeOver(Responder& responder) {
  auto handed = systemd::TakeHandedState(JobStore::kMaxSavedBytes);
  if (!handed) {
    log::Log("%{public}@", {handed.error()});
    return false;
  }
  if (!*handed) return false;
  const systemd::HandedState& state = **handed;
  // With the agent's group, the pair was made by this process while it
  // had the group: by the previous program. Without, anyone may have made
  // it before starting this program; its holder is judged as well.
  if (!security::RunsWithInstalledIdentity()) {
    if (auto genuine = RunsTheAgent(state.holder()); !genuine) {
      log::Log("refusing the jobs handed over: %{public}@", {genuine.error()});
      return false;
    }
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

bool SelfUpgrade::superseded() const {
  return program_ && program_->replacement().has_value();
}

bool SelfUpgrade::newProgramReady() {
  if (!program_) return false;
  auto replacement = program_->replacement();
  if (!replacement) return false;
  if (replacement == judged_) return fit_;
  auto verdict = CodeSignatureValidator::validateStaticCode(
      program_->path(), CodeRequirement::agent(),
      /*requireHardenedRuntime=*/true);
  // Replaced again while it was read: the next look judges the newest.
  if (!program_->pathHolds(*replacement)) return false;
  judged_ = replacement;
  fit_ = verdict.has_value();
  if (!fit_) {
    log::Log("not running the new file at %{public}@: %{public}@",
             {program_->path(), verdict.error().description()});
  }
  return fit_;
}

std::string SelfUpgrade::handOver(
    std::span<const systemd::HandedSocket> sockets,
    const Responder& responder) {
  if (!program_ || !judged_ || !fit_ || !program_->pathHolds(*judged_)) {
    return "the new file is not the one judged";
  }
  auto state = foundation::WriteJSON(
      foundation::Value::Object({{"jobs", responder.saveJobs()}}));
  if (!state) return "the jobs cannot be written for the new program";
  log::Log("handing over to the new program at %{public}@", {program_->path()});
  const std::string reason = systemd::ExecWithHandover({
      .path = program_->path(),
      .arguments = arguments_,
      .keep = kKeptVariables,
      .sockets = sockets,
      .state = *state,
  });
  log::Log("cannot hand over to the new program: %{public}@", {reason});
  return reason;
}

}  // namespace quendle::agent
