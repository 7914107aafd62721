#include "platform/keychain/secret_api.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace nimbrel::keychain::detail {
namespace {

template <class F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

Result<std::unique_ptr<SecretApi>, std::string> open_secret_api(const std::string& library_name) {
  // Local: nothing else in the process should resolve its symbols against GLib by accident.
  void* library = ::dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return fail("the Secret Service library (" + library_name + ") could not be loaded" +
                (why != nullptr ? std::string(": ") + why : std::string()));
  }
  auto t = std::make_unique<SecretApi>();
  // GLib and GIO are found through libsecret's own dependencies.
  const bool bound = bind(library, "secret_password_lookupv_binary_sync", t->password_lookupv_binary_sync) &&
                     bind(library, "secret_password_storev_binary_sync", t->password_storev_binary_sync) &&
                     bind(library, "secret_password_clearv_sync", t->password_clearv_sync) &&
                     bind(library, "secret_value_new", t->value_new) &&
                     bind(library, "secret_value_get", t->value_get) &&
                     bind(library, "secret_value_unref", t->value_unref) &&
                     bind(library, "secret_error_get_quark", t->error_get_quark) &&
                     bind(library, "g_hash_table_new", t->hash_table_new) &&
                     bind(library, "g_hash_table_insert", t->hash_table_insert) &&
                     bind(library, "g_hash_table_unref", t->hash_table_unref) &&
                     bind(library, "g_str_hash", t->str_hash) && bind(library, "g_str_equal", t->str_equal) &&
                     bind(library, "g_error_free", t->error_free) &&
                     bind(library, "g_io_error_quark", t->io_error_quark) &&
                     bind(library, "g_dbus_error_quark", t->dbus_error_quark) &&
                     bind(library, "g_dbus_error_strip_remote_error", t->dbus_error_strip_remote_error);
  // The library stays loaded either way: GLib does not support being unloaded.
  if (!bound) return fail("the Secret Service library (" + library_name + ") lacks functions this program needs");
  return t;
}

}  // namespace

Result<const SecretApi*, std::string> load_secret_api(const std::string& library) {
  // Never destroyed: keychains on other threads may still call through a table at exit.
  static auto* const mutex = new std::mutex;
  static auto* const opened = new std::map<std::string, Result<std::unique_ptr<SecretApi>, std::string>, std::less<>>;
  std::lock_guard lock(*mutex);
  auto found = opened->find(library);
  if (found == opened->end()) found = opened->emplace(library, open_secret_api(library)).first;
  if (!found->second) return fail(found->second.error());
  return found->second->get();
}

}  // namespace nimbrel::keychain::detail
