#include "platform/security/process_protection.h"

#include <sys/prctl.h>
#include <unistd.h>

#include "platform/security/installed_identity.h"

namespace quendle::security {

bool RunsWithInstalledIdentity() { return ::getegid() != ::getgid(); }

void ProtectProcessMemory() {
  if (!RunsWithInstalledIdentity() && ExaminableCodeIsTrusted()) return;
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quendle::security
