// The agent across its own upgrade. Installing a new version moves a new
// file over the agent's while it runs. From then on this program is
// superseded: it answers no client (each finds it unavailable and connects
// again), and at the first moment nothing is under way it executes the
// new file in the same process, handing over its listening sockets and
// its jobs. A new file that is not the maker's signed agent is never
// executed; a hand-over that fails ends the program, so that no
// superseded program serves on.
//
// Not thread-safe: the agent's queue makes every call, but TakeOver(),
// which runs once at start before the agent serves.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_SELF_UPGRADE_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_SELF_UPGRADE_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/security/running_program.h"
#include "platform/systemd/socket_activation.h"
#include "responder.h"

namespace quendle::agent {

class SelfUpgrade {
 public:
  // Watches this program's file; the new one is started with `arguments`.
  explicit SelfUpgrade(std::vector<std::string> arguments);

  // In a program that was handed over to: gives `responder` the jobs of the
  // previous program of this process, once the kernel shows that they come
  // from it (program_handover.h). True when they did (it has announced the
  // service already); false without a hand-over or with one from anyone
  // else, whose jobs are not taken.
  static bool TakeOver(Responder& responder);

  // Whether another file than this program's is at its path now (one
  // stat): this program is superseded and answers nobody.
  bool superseded() const;

  // Whether a new file is at the program's path that is fit to run. Each
  // new file is judged once; one that is not is logged and left alone.
  bool newProgramReady();

  // Executes the new program, handing over `sockets` and the jobs of
  // `responder`. Returns only when that fails, with the reason (logged).
  std::string handOver(std::span<const systemd::HandedSocket> sockets,
                       const Responder& responder);

 private:
  std::optional<security::ThisProgram> program_;
  const std::vector<std::string> arguments_;
  std::optional<security::FileIdentity> judged_;  // the last file judged
  bool fit_ = false;                              // and whether it was fit
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_SELF_UPGRADE_H_
