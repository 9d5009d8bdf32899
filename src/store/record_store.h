// The record store: per-account JSON records in named stores, a generation
// per store, the asset registry and staged asset records, all in the SQLite
// database "zor.sqlite" of the application data folder.
//
// Start-up opens the store once with open_store() and registers it as
// RecordStoreState; the store commands (store_commands.h) use it from then
// on.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "base/poison_lock.h"
#include "store/store_error.h"

namespace store {

class Connection;

// An open store. The read-write handle lives in RecordStoreState for the
// rest of the process; a read-only handle belongs to the one job that opened
// it and is closed when that job drops it. Movable, not copyable.
struct RecordStore {
  RecordStore();
  RecordStore(std::filesystem::path assets_folder, std::unique_ptr<Connection> connection);
  ~RecordStore();
  RecordStore(RecordStore&&) noexcept;
  RecordStore& operator=(RecordStore&&) noexcept;

  // The data folder joined with "assets".
  std::filesystem::path assets;
  // Owned. The database's own path is asked of the connection when needed.
  std::unique_ptr<Connection> connection;
};

// The shared state of the store commands: one lock over the read-write
// store. Every store job takes the lock; a job that ends abnormally while
// holding it poisons it for the rest of the process, and every later store
// command then answers "storage_failed". Registered once by start-up and
// never replaced; reached from any thread.
struct RecordStoreState {
  explicit RecordStoreState(RecordStore store) : store(std::move(store)) {}
  base::PoisonLock<RecordStore> store;
};

// Creates `data_folder` and its "assets" folder when missing, opens (or
// creates) "zor.sqlite" in it read-write and brings its schema to version 2.
// A database of a newer schema is refused with UnsupportedSchema and left
// untouched. Never returns a half-open store.
[[nodiscard]] StoreResult<RecordStore> open_store(const std::filesystem::path& data_folder);

// A new read-only connection to the database of `store`. Call while holding
// the lock of the state that owns `store`; the new handle is then used
// without it.
[[nodiscard]] StoreResult<RecordStore> open_read_only_store(const RecordStore& store);

}  // namespace store
