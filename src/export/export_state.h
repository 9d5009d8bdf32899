// The shared state of the export commands.
#pragma once

#include <memory>

#include "base/poison_lock.h"

namespace exports {

struct ExportRecord {};

struct ExportState {
  std::shared_ptr<base::PoisonLock<ExportRecord>> record = std::make_shared<base::PoisonLock<ExportRecord>>();
};

}  // namespace exports
