// A store opened on a temporary data folder, removed afterwards, for the
// store benchmarks.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "store/record_store.h"

namespace bench {

inline constexpr std::string_view kAccount = "bench-account";

// `prefix` followed by `n` in decimal. Built by appending: GCC 12 at -O3
// warns falsely (-Wrestrict) on a literal + std::string concatenation.
inline std::string numbered(std::string_view prefix, std::int64_t n) {
  std::string out(prefix);
  out.append(std::to_string(n));
  return out;
}

class TempStore {
 public:
  TempStore() {
    char pattern[] = "/tmp/zor-store-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    auto opened = store::open_store(folder_);
    if (!opened) std::abort();
    store_ = std::move(*opened);
  }
  ~TempStore() {
    store_ = store::RecordStore();
    std::filesystem::remove_all(folder_);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  store::RecordStore& store() { return store_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  store::RecordStore store_;
};

// The key text of `id` in the benchmark account.
inline std::string key_of(const std::string& id) {
  return base::json::write_compact(base::json::array{base::json::value(kAccount), base::json::value(id)});
}

}  // namespace bench
