// Secret Service credential store. Before any libsecret call it checks, with
// a short timeout and without activating anything, that a Secret Service owns
// its name on an existing session bus and that the default collection is
// unlocked; otherwise the value is simply not kept (no prompt, no stall).
#include "platform/secret/secret_store.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/core/trace.h"

namespace platform::secret {
namespace {

// Attribute names here must match those passed to the lookup, store and clear calls; the null name
// ends the list. With SECRET_SCHEMA_NONE the schema name takes part in matching as well, so
// changing it would hide values already saved.
const SecretSchema* schema() {
  static const SecretSchema s = {"org.tablehockey.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// A session bus we can reach without autolaunching one.
bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  // With XDG_RUNTIME_DIR set to /run/user/1000 this looks for /run/user/1000/bus. The error_code
  // overload reports a failed check as false instead of throwing.
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

bool serviceOwned(GDBusConnection* bus) {
  GError* error = nullptr;
  // The question goes to the bus daemon, not to the service, so asking does not start the service.
  // The call consumes the floating parameter variant, and a wait of over 1000 ms ends as an error,
  // reported as not owned.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Keeps only the application name and checks availability anew in each operation, so a collection
// unlocked later is picked up without a restart.
class SecretStore final : public engine::CredentialStore {
 public:
  explicit SecretStore(std::string application) : application_(std::move(application)) {}

  std::optional<std::string> load(const std::string& key) override {
    if (!available()) return std::nullopt;
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                               application_.c_str(), "key", key.c_str(), nullptr);
    // A null value can mean an error or no match, so the error is tested first; no match is absent
    // without a trace line.
    if (error != nullptr) {
      trace("credentials: lookup failed: " + std::string(error->message));
      g_clear_error(&error);
      return std::nullopt;
    }
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    secret_password_free(value);  // wipes the copy
    return out;
  }

  bool save(const std::string& key, const std::string& value) override {
    if (!available()) return false;
    GError* error = nullptr;
    const std::string label = application_ + " " + key;
    // Items are found by the two attributes, not by the label; saving the same pair again replaces
    // the earlier value.
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
        "application", application_.c_str(), "key", key.c_str(), nullptr);
    if (error != nullptr) {
      trace("credentials: not kept: " + std::string(error->message));
      g_clear_error(&error);
      return false;
    }
    return ok != FALSE;
  }

  void remove(const std::string& key) override {
    if (!available()) return;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "application", application_.c_str(),
                               "key", key.c_str(), nullptr);
    // Clearing a key that has no item sets no error, and g_clear_error accepts a null error, so
    // removal is silent either way.
    g_clear_error(&error);
  }

 private:
  // A Secret Service answers on the bus and its default collection is unlocked.
  bool available() {
    // Must come before g_bus_get_sync, which could otherwise try to launch a bus.
    if (!sessionBusConfigured()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      g_clear_error(&error);
      return false;
    }
    const bool owned = serviceOwned(bus);
    g_object_unref(bus);
    if (!owned) return false;
    // Reached only when the name has an owner, since creating the proxy could otherwise activate
    // the service.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
      g_clear_error(&error);
      return false;
    }
    // A missing default collection can give null with no error, so the collection itself is tested
    // below. A locked one counts as unusable because storing into it could raise an unlock prompt.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    bool usable = collection != nullptr && !secret_collection_get_locked(collection);
    if (collection != nullptr) g_object_unref(collection);
    g_object_unref(service);
    return usable;
  }

  std::string application_;
};

}  // namespace

std::unique_ptr<engine::CredentialStore> makeSecretStore(std::string application) {
  return std::make_unique<SecretStore>(std::move(application));
}

}  // namespace platform::secret
