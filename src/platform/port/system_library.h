// A system library opened at run time, when a program first needs it, so
// that processes that never need it do not map it at start. The library is
// named by its soname, as the dynamic loader would have found it.
//
// If the library or one of its functions cannot be found the installation
// is broken: the process says why on standard error and aborts, as the
// dynamic loader would have done at start. Libraries are never closed.
//
// Thread-safe (the loader serialises opening).
#ifndef QUENDLE_PLATFORM_PORT_SYSTEM_LIBRARY_H_
#define QUENDLE_PLATFORM_PORT_SYSTEM_LIBRARY_H_

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quendle::port {

class SystemLibrary {
 public:
  explicit SystemLibrary(const char* soname)
      : soname_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) fail("library");
  }

  // Points `function` at the library's function `name`.
  template <typename Function>
  void bind(const char* name, Function& function) const {
    function = reinterpret_cast<Function>(::dlsym(handle_, name));
    if (function == nullptr) fail(name);
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "cannot load %s (%s): %s\n", soname_, what,
                 reason != nullptr ? reason : "not found");
    std::abort();
  }

  const char* soname_;
  void* handle_;
};

}  // namespace quendle::port

#endif  // QUENDLE_PLATFORM_PORT_SYSTEM_LIBRARY_H_
