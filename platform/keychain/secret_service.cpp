#include "platform/keychain/secret_service.h"

#include <libsecret/secret.h>

#include "platform/unicode/utf8.h"

namespace nimbrel::keychain {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

const SecretSchema* schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = secret_schema_name.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &instance;
}

Error store_error(std::string description) { return Error{ErrorKind::store, std::move(description)}; }

// The store could not be reached or would not open (no bus, no service, a locked
// collection, a dismissed prompt), as opposed to a failure of the store itself.
bool is_access_failure(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_IO_ERROR) return true;  // connecting to the bus, or a cancelled prompt
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

Error describe(ErrorPtr e) {
  g_dbus_error_strip_remote_error(e.get());
  const std::string detail = e->message != nullptr ? e->message : "";
  return store_error((is_access_failure(e.get()) ? "Couldn't access platform storage: " : "Platform failure: ") +
                     detail);
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}
  Backend backend() const override { return Backend::secret_service; }

 private:
  // The attribute table borrows `account`, which must stay alive while it is used.
  Result<Attributes, Error> attributes(const std::string& account) const {
    // Attribute values are C strings: a NUL would address another item.
    if (account.find('\0') != std::string::npos)
      return fail(store_error("Value of 'account' is invalid: it holds a NUL character"));
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
  }

  Result<std::optional<std::string>, Error> do_get(std::string_view name) override {
    const std::string account(name);
    auto table = attributes(account);
    if (!table) return fail(table.error());
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookupv_binary_sync(schema(), table->get(), nullptr, &raw));
    if (raw != nullptr) return fail(describe(ErrorPtr(raw)));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string text(data, length);
    if (!unicode::is_valid_utf8(text)) return fail(store_error("Password data is not valid UTF-8"));
    return text;
  }

  Result<void, Error> do_set(std::string_view name, std::string_view value) override {
    const std::string account(name);
    auto table = attributes(account);
    if (!table) return fail(table.error());
    const std::string label = service_ + ": " + account;
    ValuePtr secret(secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    secret_password_storev_binary_sync(schema(), table->get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       secret.get(), nullptr, &raw);
    if (raw != nullptr) return fail(describe(ErrorPtr(raw)));
    return {};
  }

  Result<void, Error> do_remove(std::string_view name) override {
    const std::string account(name);
    auto table = attributes(account);
    if (!table) return fail(table.error());
    GError* raw = nullptr;
    // False without an error: there was no such item, which is no failure.
    secret_password_clearv_sync(schema(), table->get(), nullptr, &raw);
    if (raw != nullptr) return fail(describe(ErrorPtr(raw)));
    return {};
  }

  std::string service_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(std::string service) {
  return std::make_unique<SecretServiceKeychain>(std::move(service));
}

}  // namespace nimbrel::keychain

#if defined(__SANITIZE_THREAD__)
// GLib hands work to its D-Bus thread through futexes of its own, which the thread
// sanitizer cannot see: without these it reports every such hand-over as a race.
// The runtime asks for this once per program, so no other library may define it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libsecret-1.so\n";
}
#endif
