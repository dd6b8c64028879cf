// The agent across its own upgrade. Installing a new version moves a new
// file over the agent's while it runs; clients then find it running a file
// that is no longer the installed one and do not trust it until it runs
// the new one. So after each request the agent looks whether its file has
// been replaced and, at a moment when nothing is under way, executes the
// new file in the same process, handing over its listening socket and its
// jobs. A new file that is not the maker's signed agent is never executed.
//
// Not thread-safe: the agent's queue makes every call, but TakeOver(),
// which runs once at start before the agent serves.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_SELF_UPGRADE_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_SELF_UPGRADE_H_

#include <optional>

#include "platform/systemd/executable_watch.h"
#include "responder.h"

namespace quendle::agent {

class SelfUpgrade {
 public:
  // Watches this program's file; `argv` starts the new one.
  explicit SelfUpgrade(char** argv);

  // In a program that was handed over to: gives `responder` the jobs of the
  // previous program, once that is known to be the signed agent. True when
  // it was (which has announced the service already); false without a
  // hand-over or with one from anyone else, whose jobs are not taken.
  static bool TakeOver(Responder& responder);

  // Whether a new file is at the program's path that is fit to run. Each
  // new file is judged once; one that is not is logged and left alone.
  bool newProgramReady();

  // Executes the new program, handing over `listeningSocket` and the jobs
  // of `responder`. Returns only when that fails, which is logged.
  void handOver(int listeningSocket, const Responder& responder);

 private:
  std::optional<systemd::ExecutableWatch> watch_;
  char** const argv_;
  std::optional<systemd::FileIdentity> judged_;  // the last file judged
  bool fit_ = false;                             // and whether it was fit
};

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_SELF_UPGRADE_H_
