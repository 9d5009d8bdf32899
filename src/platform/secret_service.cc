#include "platform/secret_service.h"

#include <algorithm>
#include <memory>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

namespace platform {
namespace {

// The content type the keyring records for a binary secret.
constexpr char kBinaryContentType[] = "application/octet-stream";
// The label of the default collection when one has to be made for the item.
constexpr char kDefaultCollectionLabel[] = "Default keyring";

// Owners of GLib-style objects: `Release` frees one that is not null.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) Release(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, Releaser<g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using GHashTablePtr = std::unique_ptr<GHashTable, Releaser<g_hash_table_unref>>;
using SecretValuePtr = std::unique_ptr<SecretValue, Releaser<secret_value_unref>>;
using ObjectListPtr =
    std::unique_ptr<GList, Releaser<[](GList* list) { g_list_free_full(list, g_object_unref); }>>;

std::unexpected<KeyringError> fail(KeyringError error) { return std::unexpected(error); }

// Runs the asynchronous steps of one keyring call on the calling thread,
// on a main context of the call's own: the steps' callbacks and the
// keyring's prompt signals are dispatched there, so the call neither needs
// nor disturbs any other loop. A timer on that context cancels whatever
// step is running once the call's time limit has passed, and every later
// step then fails at once. Owned by one thread, for one call.
class KeyringCall {
 public:
  explicit KeyringCall(std::chrono::milliseconds time_limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(time_limit.count(), 0, G_MAXUINT);
    deadline_ = g_timeout_source_new(static_cast<guint>(milliseconds));
    g_source_set_callback(deadline_, &KeyringCall::on_deadline, cancellable_, nullptr);
    g_source_attach(deadline_, context_);
  }
  ~KeyringCall() {
    g_source_destroy(deadline_);
    g_source_unref(deadline_);
    // What the finished steps left queued runs before the context goes.
    while (g_main_context_iteration(context_, /*may_block=*/FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  KeyringCall(const KeyringCall&) = delete;
  KeyringCall& operator=(const KeyringCall&) = delete;

  // Starts one step, `start(cancellable, callback, user_data)`, and runs the
  // context until the step has finished; returns its result.
  template <class Start>
  GObjectPtr<GAsyncResult> await(Start&& start) {
    GAsyncResult* result = nullptr;
    start(cancellable_, &KeyringCall::on_ready, &result);
    while (result == nullptr) g_main_context_iteration(context_, /*may_block=*/TRUE);
    return GObjectPtr<GAsyncResult>(result);
  }

 private:
  static void on_ready(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_deadline(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* deadline_ = nullptr;
};

// The bus's answers that mean no Secret Service is there to ask: none owns
// the name and the bus has no way, or failed, to start one.
bool means_no_service(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// A fresh connection to the Secret Service with a session for passing
// secrets.
std::expected<GObjectPtr<SecretService>, KeyringError> open_service(KeyringCall& call) {
  GError* raw_error = nullptr;
  // The bus first, on its own, so that "no bus" is told apart from the
  // service's failures. Without a reachable bus there is no keyring; a bus
  // that does not answer in time is a failure, not an absence.
  auto connected = call.await([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, done, slot);
  });
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(connected.get(), &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) {
    return fail(g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) ? KeyringError::kUnavailable
                                                                               : KeyringError::kNoService);
  }

  auto opened = call.await([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
    secret_service_open(SECRET_TYPE_SERVICE, /*service_bus_name=*/nullptr, SECRET_SERVICE_OPEN_SESSION,
                        cancellable, done, slot);
  });
  GObjectPtr<SecretService> service(secret_service_open_finish(opened.get(), &raw_error));
  error.reset(raw_error);
  if (!service) return fail(means_no_service(error.get()) ? KeyringError::kNoService : KeyringError::kUnavailable);
  return service;
}

// The item's attributes as libsecret takes them; the texts stay owned by
// `item`, which must outlive the table.
GHashTablePtr attribute_table(const KeyringItem& item) {
  GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : item.attributes) {
    g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  return table;
}

bool refused_here(const KeyringItem& item) {
  // An empty attribute list would match every item in the keyring.
  return item.attributes.empty() || item.attributes.size() > G_N_ELEMENTS(SecretSchema{}.attributes) ||
         g_main_context_is_owner(g_main_context_default());
}

}  // namespace

SecretBytes::~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::expected<std::vector<SecretBytes>, KeyringError> find_keyring_secrets(const KeyringItem& item) {
  if (refused_here(item)) return fail(KeyringError::kUnavailable);
  KeyringCall call(item.time_limit);
  auto service = open_service(call);
  if (!service) return fail(service.error());

  // The keyring is asked for the attributes alone: it can match a locked
  // item by its attributes, but not by its schema name, and a locked match
  // must be seen rather than taken for no match. The schema's name is then
  // checked here on each unlocked item.
  GHashTablePtr attributes = attribute_table(item);
  auto searched = call.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
    secret_service_search(service->get(), /*schema=*/nullptr, attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                         SECRET_SEARCH_LOAD_SECRETS),
                          cancellable, done, slot);
  });
  GError* raw_error = nullptr;
  ObjectListPtr items(secret_service_search_finish(service->get(), searched.get(), &raw_error));
  GErrorPtr error(raw_error);
  if (error) return fail(KeyringError::kUnavailable);

  std::vector<SecretBytes> secrets;
  for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
    auto* found = static_cast<SecretItem*>(entry->data);
    if (secret_item_get_locked(found)) return fail(KeyringError::kUnavailable);
    // Another program's item that carries the same attributes is not ours.
    const std::unique_ptr<gchar, Releaser<g_free>> schema(secret_item_get_schema_name(found));
    if (schema == nullptr || item.schema != schema.get()) continue;
    SecretValuePtr value(secret_item_get_secret(found));
    if (!value) return fail(KeyringError::kUnavailable);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    secrets.emplace_back(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
  }
  return secrets;
}

std::expected<void, KeyringError> add_keyring_secret(const KeyringItem& item, std::span<const std::uint8_t> secret) {
  if (refused_here(item)) return fail(KeyringError::kUnavailable);
  KeyringCall call(item.time_limit);
  auto service = open_service(call);
  if (!service) return fail(service.error());

  GError* raw_error = nullptr;
  auto looked_up = call.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
    secret_collection_for_alias(service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable,
                                done, slot);
  });
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(looked_up.get(), &raw_error));
  GErrorPtr error(raw_error);
  if (error) return fail(KeyringError::kUnavailable);
  if (!collection) {
    // No default collection yet: the keyring asks the user to make one.
    auto created = call.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_collection_create(service->get(), kDefaultCollectionLabel, SECRET_COLLECTION_DEFAULT,
                               SECRET_COLLECTION_CREATE_NONE, cancellable, done, slot);
    });
    collection.reset(secret_collection_create_finish(created.get(), &raw_error));
    error.reset(raw_error);
    if (!collection) return fail(KeyringError::kUnavailable);
  }
  if (secret_collection_get_locked(collection.get())) {
    // The keyring asks the user to unlock it.
    GList only{collection.get(), nullptr, nullptr};
    auto unlocked = call.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
      secret_service_unlock(service->get(), &only, cancellable, done, slot);
    });
    const gint count = secret_service_unlock_finish(service->get(), unlocked.get(), /*unlocked=*/nullptr, &raw_error);
    error.reset(raw_error);
    if (error || count < 1) return fail(KeyringError::kUnavailable);
  }

  SecretSchema schema{};
  schema.name = item.schema.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  for (std::size_t i = 0; i < item.attributes.size(); ++i) {
    schema.attributes[i] = {item.attributes[i].first.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  GHashTablePtr attributes = attribute_table(item);
  SecretValuePtr value(
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                       kBinaryContentType));
  auto stored = call.await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer slot) {
    secret_item_create(collection.get(), &schema, attributes.get(), item.label.c_str(), value.get(),
                       SECRET_ITEM_CREATE_NONE, cancellable, done, slot);
  });
  GObjectPtr<SecretItem> created(secret_item_create_finish(stored.get(), &raw_error));
  error.reset(raw_error);
  if (!created) return fail(KeyringError::kUnavailable);
  return {};
}

}  // namespace platform
