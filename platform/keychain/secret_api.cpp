/*
 * Loads the Secret Service library at run time and hands out a table of its functions.
 * load_secret_api keeps one outcome per library name in a map guarded by a mutex; open_secret_api
 * does the work the first time a name is asked for. Callers borrow the table and must not free it.
 */
#include "platform/keychain/secret_api.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/shared_library.h"

namespace nimbrel::keychain::detail {
namespace {

Result<std::unique_ptr<SecretApi>, std::string> open_secret_api(const std::string& library_name) {
  auto library = SharedLibrary::open(library_name.c_str());
  if (!library) {
    return fail("the Secret Service library (" + library_name + ") could not be loaded: " + library.error());
  }
  // bind fills the table's pointers one by one, and the && chain stops at the first function not
  // found. A partly filled table never gets out: it is released with t when the failure is
  // returned.
  auto t = std::make_unique<SecretApi>();
  // GLib and GIO are found through libsecret's own dependencies.
  const bool bound = library->bind("secret_password_lookupv_binary_sync", t->password_lookupv_binary_sync) &&
                     library->bind("secret_password_storev_binary_sync", t->password_storev_binary_sync) &&
                     library->bind("secret_password_clearv_sync", t->password_clearv_sync) &&
                     library->bind("secret_value_new", t->value_new) &&
                     library->bind("secret_value_get", t->value_get) &&
                     library->bind("secret_value_unref", t->value_unref) &&
                     library->bind("secret_error_get_quark", t->error_get_quark) &&
                     library->bind("g_hash_table_new", t->hash_table_new) &&
                     library->bind("g_hash_table_insert", t->hash_table_insert) &&
                     library->bind("g_hash_table_unref", t->hash_table_unref) &&
                     library->bind("g_str_hash", t->str_hash) && library->bind("g_str_equal", t->str_equal) &&
                     library->bind("g_error_free", t->error_free) &&
                     library->bind("g_io_error_quark", t->io_error_quark) &&
                     library->bind("g_dbus_error_quark", t->dbus_error_quark) &&
                     library->bind("g_spawn_error_quark", t->spawn_error_quark) &&
                     library->bind("g_dbus_error_strip_remote_error", t->dbus_error_strip_remote_error);
  // The library stays loaded either way: GLib does not support being unloaded.
  if (!bound) return fail("the Secret Service library (" + library_name + ") lacks functions this program needs");
  return t;
}

}  // namespace

Result<const SecretApi*, std::string> load_secret_api(const std::string& library) {
  // Never destroyed: keychains on other threads may still call through a table at exit.
  static auto* const mutex = new std::mutex;
  // Failures are stored as well as tables, so a library that could not be loaded is not tried
  // again while the program runs, even if it is installed meanwhile.
  static auto* const opened = new std::map<std::string, Result<std::unique_ptr<SecretApi>, std::string>, std::less<>>;
  // Held during the loading too: two threads asking for the same name at once cause one load, and
  // the second finds the finished outcome.
  std::lock_guard lock(*mutex);
  auto found = opened->find(library);
  if (found == opened->end()) found = opened->emplace(library, open_secret_api(library)).first;
  if (!found->second) return fail(found->second.error());
  // The pointer stays valid when further names are added, since the table lives on the heap and
  // its map entry is not removed.
  return found->second->get();
}

}  // namespace nimbrel::keychain::detail
