// The hardened runtime's promise, kept by a program that carries it: the
// dynamic loader maps only the code the program was linked with. A signed
// program refuses to start when a variable that changes what the loader
// maps or runs is set:
//   LD_PRELOAD       libraries loaded before all others
//   LD_AUDIT         auditing libraries, called on every symbol binding
//   LD_LIBRARY_PATH  folders searched before the system's
//   LD_ORIGIN_PATH   what $ORIGIN stands for in the program's library paths
//   GCONV_PATH       character-set modules that iconv loads
// Variables that change how the loader works but not what it loads
// (LD_BIND_NOW, LD_DEBUG, LD_DEBUG_OUTPUT, LD_PROFILE, ...) are left alone.
// Installed with its own group, the program runs in secure-execution mode
// and the loader ignores these variables itself (installed_identity.h);
// code that hides how it came into an examinable program is still seen by
// the clients, which check what the process has mapped
// (process_mappings.h).
//
// Thread-safe as far as the environment is: call before threads start.
#ifndef QUENDLE_PLATFORM_SECURITY_LOADER_ENVIRONMENT_H_
#define QUENDLE_PLATFORM_SECURITY_LOADER_ENVIRONMENT_H_

#include <string>
#include <vector>

namespace quendle::security {

// The names above that are set in this process's environment, in that
// order; set to an empty value counts as set.
std::vector<std::string> LoaderVariablesSet();

// For the start of main(): when any is set, writes
//   PROGRAM: refusing to start with NAME set: it changes the code that
//   runs in this signed program
// (one line, the first such name) to standard error and exits with
// status 1.
void ExitIfLoaderVariablesSet(const char* program);

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_LOADER_ENVIRONMENT_H_
