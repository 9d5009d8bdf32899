#include "faults/state_readers.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <vector>

#include "base/sha256.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// A read-only connection, closed with the object.
class Database {
 public:
  explicit Database(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Each row of `sql` as its columns' texts, or the error in `error()`.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    if (!error_.empty()) return out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return out;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        row.emplace_back(data != nullptr ? std::string(data, sqlite3_column_bytes(statement, column)) : "NULL");
      }
      out.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return out;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

std::string joined(const std::vector<std::string>& row) {
  std::string out;
  for (const auto& column : row) out += (out.empty() ? "" : "|") + column;
  return out;
}

bool is_digest_name(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

}  // namespace

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string store_rows(const fs::path& database) {
  Database db(database);
  std::string out;
  for (const char* table : {"records", "generations", "native_assets", "pending_assets"}) {
    for (const auto& row : db.rows(std::string("SELECT * FROM ") + table + " ORDER BY 1,2,3")) {
      out += std::string(table) + ": " + joined(row) + "\n";
    }
  }
  if (!db.error().empty()) out += std::string(kDamaged) + " store: " + db.error() + "\n";
  return out;
}

std::string asset_contents(const fs::path& database, const fs::path& assets) {
  Database db(database);
  std::set<std::string> registered;
  for (const auto& row : db.rows("SELECT sha256 FROM native_assets")) registered.insert(row.at(0));
  std::string out;
  std::error_code ec;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(assets, ec)) names.insert(entry.path().filename());
  for (const auto& name : names) {
    if (!is_digest_name(name)) continue;
    const bool whole = base::sha256_hex(file_bytes(assets / name)) == name;
    if (!whole) {
      out += std::string(kDamaged) + " asset " + name + "\n";
    } else if (registered.contains(name)) {
      out += "asset " + name + "\n";
    }
  }
  for (const auto& name : registered) {
    if (!names.contains(name)) out += std::string(kDamaged) + " missing asset " + name + "\n";
  }
  return out;
}

bool whole_mp4(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  std::set<std::string> seen;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return false;
    std::uint64_t size = be32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (size == 1) {
      if (bytes.size() - at < 16) return false;
      size = (std::uint64_t(be32(bytes, at + 8)) << 32) | be32(bytes, at + 12);
      if (size < 16) return false;
    } else if (size == 0) {
      size = bytes.size() - at;
    } else if (size < 8) {
      return false;
    }
    if (size > bytes.size() - at) return false;
    seen.insert(type);
    at += size;
  }
  return seen.contains("ftyp") && seen.contains("moov") && seen.contains("mdat");
}

std::string video_file(const fs::path& path, const fs::path& original) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return "absent";
  if (!original.empty() && file_bytes(path) == file_bytes(original)) return "same as " + original.filename().string();
  return whole_mp4(path) ? "whole" : std::string(kDamaged) + " (" + std::to_string(fs::file_size(path, ec)) + " bytes)";
}

bool whole_jpeg(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  return bytes.size() >= 4 && bytes.starts_with("\xFF\xD8") && bytes.ends_with("\xFF\xD9");
}

std::string finished_outputs(const fs::path& folder) {
  std::set<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (!it->is_regular_file() || name.ends_with(".partial.mp4") || name.ends_with(".partial.jpg")) continue;
    const std::string shown = fs::relative(it->path(), folder).string() + " ";
    if (name.ends_with(".mp4")) {
      lines.insert(shown + video_file(it->path()));
    } else if (name.ends_with(".jpg")) {
      lines.insert(shown + (whole_jpeg(it->path()) ? "whole" : std::string(kDamaged)));
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace faults
