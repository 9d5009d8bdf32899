// The shared state of the export commands: at most one export in the whole
// process, either reserved (its save dialog is open) or open as a session.
#pragma once

#include <memory>

#include "base/poison_lock.h"

namespace exports {

// The lock's contents; defined in export/export_session.h.
struct ExportRecord;

// Created idle by the start-up hook and registered by type. Every export job
// copies `record` (a counted reference) and holds the lock for one step at a
// time; the page-load reset takes the same lock on the main thread. The lock
// is never held while the save dialog is open or a saved file is opened.
struct ExportState {
  ExportState();
  ~ExportState();

  std::shared_ptr<base::PoisonLock<ExportRecord>> record;
};

}  // namespace exports
