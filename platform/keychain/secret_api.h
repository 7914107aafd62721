#pragma once
// Internal: libsecret, opened at the Secret Service keychain's first operation rather than
// at program start. It brings GLib, GObject and GIO with it, several milliseconds of every
// start, which a run that keeps its keychain elsewhere, or never touches it, should not pay.
// Only libsecret's and GLib's types and constants come from their headers; every call goes
// through this table. The GLib functions are looked up through libsecret, which loads them.
#include <libsecret/secret.h>

#include <string>

#include "platform/base/result.h"

namespace nimbrel::keychain::detail {

struct SecretApi {
  decltype(&::secret_password_lookupv_binary_sync) password_lookupv_binary_sync;
  decltype(&::secret_password_storev_binary_sync) password_storev_binary_sync;
  decltype(&::secret_password_clearv_sync) password_clearv_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_error_get_quark) error_get_quark;
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_error_free) error_free;
  decltype(&::g_io_error_quark) io_error_quark;
  decltype(&::g_dbus_error_quark) dbus_error_quark;
  decltype(&::g_spawn_error_quark) spawn_error_quark;
  decltype(&::g_dbus_error_strip_remote_error) dbus_error_strip_remote_error;
};

// Opens the library and binds the table. Each library name is opened once for the process
// and later calls give the same outcome; a failure says what is missing.
Result<const SecretApi*, std::string> load_secret_api(const std::string& library);

}  // namespace nimbrel::keychain::detail
