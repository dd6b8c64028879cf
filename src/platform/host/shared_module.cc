#include "platform/host/shared_module.h"

#include <dlfcn.h>

namespace quendle::host {

std::expected<std::shared_ptr<SharedModule>, std::string> SharedModule::open(
    const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(reason != nullptr ? std::string(reason)
                                             : "cannot load " + path);
  }
  return std::make_shared<SharedModule>(handle);
}

void* SharedModule::symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

}  // namespace quendle::host
