#include "platform/security/loader_environment.h"

#include <cstdio>
#include <cstdlib>

namespace quendle::security {
namespace {

constexpr const char* kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT",
                                            "LD_LIBRARY_PATH", "LD_ORIGIN_PATH",
                                            "GCONV_PATH"};

}  // namespace

std::vector<std::string> LoaderVariablesSet() {
  std::vector<std::string> set;
  for (const char* name : kLoaderVariables) {
    if (std::getenv(name) != nullptr) set.emplace_back(name);
  }
  return set;
}

void ExitIfLoaderVariablesSet(const char* program) {
  const std::vector<std::string> set = LoaderVariablesSet();
  if (set.empty()) return;
  std::fprintf(stderr,
               "%s: refusing to start with %s set: it changes the code that "
               "runs in this signed program\n",
               program, set.front().c_str());
  std::exit(1);
}

}  // namespace quendle::security
