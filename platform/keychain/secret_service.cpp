#include "platform/keychain/secret_service.h"

#include "platform/keychain/secret_api.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::keychain {
namespace {

using detail::SecretApi;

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

constexpr std::string_view access_failure = "Couldn't access platform storage: ";

Error access_error(std::string_view detail) {
  return Error{ErrorKind::unreachable, std::string(access_failure) + std::string(detail)};
}

// The store could not be reached or would not open (no bus, no service, a locked
// collection, a dismissed prompt), as opposed to a failure of the store itself.
bool is_access_failure(const SecretApi& api, const GError* e) {
  if (e->domain == api.error_get_quark()) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == api.io_error_quark()) return true;  // connecting to the bus, or a cancelled prompt
  // Without a bus address GLib starts one through dbus-launch, which a desktop without a
  // session bus often lacks.
  if (e->domain == api.spawn_error_quark()) return true;
  if (e->domain == api.dbus_error_quark()) {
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

// Takes ownership of the error.
Error describe(const SecretApi& api, GError* e) {
  api.dbus_error_strip_remote_error(e);
  const std::string detail = e->message != nullptr ? e->message : "";
  const bool access = is_access_failure(api, e);
  api.error_free(e);
  return access ? access_error(detail) : store_error("Platform failure: " + detail);
}

// Releases GLib and libsecret references through the table.
struct Unref {
  const SecretApi* api;
  void operator()(GHashTable* t) const { api->hash_table_unref(t); }
  void operator()(SecretValue* v) const { api->value_unref(v); }
};
using Attributes = std::unique_ptr<GHashTable, Unref>;
using Value = std::unique_ptr<SecretValue, Unref>;

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain(std::string service, std::string library)
      : service_(std::move(service)), library_(std::move(library)) {}
  Backend backend() const override { return Backend::secret_service; }

 private:
  // Opened by the first operation; a library that cannot be opened fails every operation alike.
  Result<const SecretApi*, Error> api() const {
    auto loaded = detail::load_secret_api(library_);
    if (!loaded) return fail(access_error(loaded.error()));
    return *loaded;
  }

  // Checks the name and builds the item's attributes. The table borrows `account`, which
  // must stay alive while it is used.
  Result<Attributes, Error> attributes(const SecretApi& api, const std::string& account) const {
    // Attribute values are C strings: a NUL would address another item.
    if (account.find('\0') != std::string::npos)
      return fail(store_error("Value of 'account' is invalid: it holds a NUL character"));
    Attributes table(api.hash_table_new(api.str_hash, api.str_equal), Unref{&api});
    api.hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    api.hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
  }

  Result<std::optional<SecretString>, Error> do_get(std::string_view name) override {
    auto loaded = api();
    if (!loaded) return fail(loaded.error());
    const SecretApi& api = **loaded;
    const std::string account(name);
    auto table = attributes(api, account);
    if (!table) return fail(table.error());
    GError* raw = nullptr;
    Value value(api.password_lookupv_binary_sync(schema(), table->get(), nullptr, &raw), Unref{&api});
    if (raw != nullptr) return fail(describe(api, raw));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = api.value_get(value.get(), &length);
    SecretString text(std::string_view(data, length));
    if (!unicode::is_valid_utf8(text.view())) return fail(store_error("Password data is not valid UTF-8"));
    return std::optional<SecretString>(std::move(text));
  }

  Result<void, Error> do_set(std::string_view name, std::string_view value) override {
    auto loaded = api();
    if (!loaded) return fail(loaded.error());
    const SecretApi& api = **loaded;
    const std::string account(name);
    auto table = attributes(api, account);
    if (!table) return fail(table.error());
    const std::string label = service_ + ": " + account;
    Value secret(api.value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain"),
                 Unref{&api});
    GError* raw = nullptr;
    api.password_storev_binary_sync(schema(), table->get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(),
                                    nullptr, &raw);
    if (raw != nullptr) return fail(describe(api, raw));
    return {};
  }

  Result<void, Error> do_remove(std::string_view name) override {
    auto loaded = api();
    if (!loaded) return fail(loaded.error());
    const SecretApi& api = **loaded;
    const std::string account(name);
    auto table = attributes(api, account);
    if (!table) return fail(table.error());
    GError* raw = nullptr;
    // False without an error: there was no such item, which is no failure.
    api.password_clearv_sync(schema(), table->get(), nullptr, &raw);
    if (raw != nullptr) return fail(describe(api, raw));
    return {};
  }

  std::string service_;
  std::string library_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(std::string service, std::string library) {
  return std::make_unique<SecretServiceKeychain>(std::move(service), std::move(library));
}

}  // namespace nimbrel::keychain
