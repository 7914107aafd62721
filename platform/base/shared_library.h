#pragma once
// A shared library opened at run time, for the optional ones that are loaded only when a
// feature first needs them. Never closed: the libraries loaded this way do not support
// being unloaded, and tables of their functions outlive any caller.
#include <dlfcn.h>

#include <string>

#include "platform/base/result.h"

namespace nimbrel {

class SharedLibrary {
 public:
  // Loaded at once and locally, so nothing else resolves its symbols against it by
  // accident. The error is the loader's text.
  static Result<SharedLibrary, std::string> open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return fail(std::string(why != nullptr ? why : "unknown error"));
    }
    return SharedLibrary(handle);
  }

  // Points `slot` at the symbol; false when the library has none by that name.
  template <class F>
  bool bind(const char* symbol, F& slot) const {
    slot = reinterpret_cast<F>(::dlsym(handle_, symbol));
    return slot != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace nimbrel
