// A shared module loaded at run time, so that a program pays for large
// libraries only once it needs them. A loaded module is never unloaded: its
// threads and static objects live as long as the process.
//
// Thread-safe.
#ifndef QUENDLE_PLATFORM_HOST_SHARED_MODULE_H_
#define QUENDLE_PLATFORM_HOST_SHARED_MODULE_H_

#include <expected>
#include <memory>
#include <string>

namespace quendle::host {

class SharedModule {
 public:
  // Loads the module at `path`, binding its symbols privately.
  static std::expected<std::shared_ptr<SharedModule>, std::string> open(
      const std::string& path);

  // The address of the exported symbol `name`, or nullptr.
  void* symbol(const char* name) const;

  explicit SharedModule(void* handle) : handle_(handle) {}

 private:
  void* handle_;
};

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_SHARED_MODULE_H_
