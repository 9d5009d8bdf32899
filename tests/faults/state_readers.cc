/*
 * Reads what a fault walk left on disk as text lines. The record store's tables come from SQLite
 * opened read-only, and content-addressed asset files are checked against their own digests.
 * Videos and pictures are judged by running ffprobe unfaulted to count their decoded frames.
 * Verdicts can be kept by content digest in a folder set with keep_verdicts_in, and the decoder
 * also writes its scratch files there. Damage is reported on lines that start with kDamaged, and
 * listings are sorted so that equal states read as equal text.
 */
#include "faults/state_readers.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "base/sha256.h"
#include "faults/child_process.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// A read-only connection, closed with the object.
class Database {
 public:
  explicit Database(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // A failed open can still leave a handle, whose message is kept. A null handle means SQLite
      // could not allocate one.
      error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Each row of `sql` as its columns' texts, or the error in `error()`.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    // Once an error is kept, every later query returns no rows, so the first error is the one
    // reported.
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
        // Every column is read as raw bytes whatever its type, and a NULL column shows as "NULL".
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        row.emplace_back(data != nullptr ? std::string(data, sqlite3_column_bytes(statement, column)) : "NULL");
      }
      out.push_back(std::move(row));
    }
    // If stepping ends in anything other than SQLITE_DONE, the rows read so far are kept and the
    // error is recorded.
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
  // For example, {"a", "b"} joins to "a|b".
  for (const auto& column : row) out += (out.empty() ? "" : "|") + column;
  return out;
}

bool is_digest_name(const std::string& name) {
  // A name must be 64 lowercase hex characters, the form sha256_hex produces. Any other file in
  // the folder is skipped.
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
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
    // Ordering by the first three columns keeps the lines stable across runs.
    for (const auto& row : db.rows(std::string("SELECT * FROM ") + table + " ORDER BY 1,2,3")) {
      out += std::string(table) + ": " + joined(row) + "\n";
    }
  }
  // A single error line closes the output. Tables after the failing one add nothing.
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
  // A missing assets folder sets ec and lists no names. The set keeps the names sorted.
  for (const auto& entry : fs::directory_iterator(assets, ec)) names.insert(entry.path().filename());
  for (const auto& name : names) {
    if (!is_digest_name(name)) continue;
    const bool whole = base::sha256_hex(file_bytes(assets / name)) == name;
    // A file counts as whole only when its content hashes to its own name. Damaged files are
    // reported whether or not they are registered, while whole files that are not registered are
    // left out.
    if (!whole) {
      out += std::string(kDamaged) + " asset " + name + "\n";
    } else if (registered.contains(name)) {
      out += "asset " + name + "\n";
    }
  }
  for (const auto& name : registered) {
    // A digest that is registered but has no file behind it is reported as missing.
    if (!names.contains(name)) out += std::string(kDamaged) + " missing asset " + name + "\n";
  }
  return out;
}

namespace {

// An empty path means verdicts are not kept and decodes use the system temporary folder.
fs::path verdict_folder;

// ffprobe's verdict on a file: decoded without a word into `frames` frames,
// or what went wrong.
struct Verdict {
  std::string fault;
  long frames = 0;
};

constexpr auto kDecodeLimit = std::chrono::seconds(60);

// The first line of `text`, short enough for a report.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  // For example, a 300-character line becomes its first 200 characters followed by an ellipsis.
  return line.size() > 200 ? line.substr(0, 200) + "…" : line;
}

Verdict decode(const fs::path& path) {
  const fs::path scratch = verdict_folder.empty() ? fs::temp_directory_path() : verdict_folder;
  // The process id goes into the scratch names, so processes sharing a scratch folder do not
  // overwrite each other's files.
  const std::string tag = "decode-" + std::to_string(::getpid());
  const fs::path counted = scratch / (tag + ".out"), log = scratch / (tag + ".log");
  // Counting the frames decodes each; the decoder runs unfaulted and bounded.
  const Child child = spawn({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", "-o", counted.string(), path.string()},
                            unfaulted_environment(), log, kDecodeLimit);
  // Both scratch files are read and removed before the result is judged, so neither outlives the
  // call.
  const std::string said = file_bytes(log), out = file_bytes(counted);
  std::error_code ec;
  fs::remove(counted, ec);
  fs::remove(log, ec);
  if (child.timed_out) return {"the decoder did not finish"};
  if (!child.exited || child.code != 0) return {"unreadable: " + first_line(said)};
  // Any message at all counts as damage, even when ffprobe exits with 0.
  if (!said.empty()) return {"decodes with errors: " + first_line(said)};
  long frames = 0;
  const auto [end, error] = std::from_chars(out.data(), out.data() + out.size(), frames);
  // Output that does not begin with a number is reported, with what was printed.
  if (error != std::errc() || end == out.data()) return {"no count of decoded frames: " + first_line(out)};
  return {"", frames};
}

// decode(), or the verdict kept for the same bytes.
Verdict judged(const fs::path& path) {
  if (verdict_folder.empty()) return decode(path);
  // The cache is keyed by the digest of the file's bytes, so a copy finds the same verdict and any
  // changed byte misses it.
  const fs::path kept = verdict_folder / base::sha256_hex(file_bytes(path));
  if (fs::exists(kept)) {
    std::istringstream in(file_bytes(kept));
    Verdict verdict;
    in >> verdict.frames;
    in.ignore(1);
    std::getline(in, verdict.fault);
    return verdict;
  }
  Verdict verdict = decode(path);
  // The verdict is stored as the count, a newline and the fault. A fault is always one line, so
  // getline reads it back whole, and an empty fault means the file decoded.
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << verdict.frames << "\n" << verdict.fault;
  return verdict;
}

std::string delivered(const fs::path& path, Expected expected) {
  const Verdict verdict = judged(path);
  std::error_code ec;
  const std::string bytes = " (" + std::to_string(fs::file_size(path, ec)) + " bytes)";
  if (!verdict.fault.empty()) return std::string(kDamaged) + ": " + verdict.fault + bytes;
  // For example, with 3 expected and a slack of 1, a count of 2 or 4 plays, while 0 gives "0
  // frames of 3".
  if (std::abs(verdict.frames - expected.frames) > expected.slack) {
    return std::string(kDamaged) + ": " + std::to_string(verdict.frames) + " frames of " +
           std::to_string(expected.frames) + bytes;
  }
  return "plays";
}

}  // namespace

void keep_verdicts_in(const fs::path& folder) {
  // An empty folder turns keeping off again.
  if (!folder.empty()) fs::create_directories(folder);
  verdict_folder = folder;
}

std::string video_file(const fs::path& path, Expected expected, const fs::path& original) {
  std::error_code ec;
  // symlink_status makes a dangling link count as present rather than absent.
  if (!fs::exists(fs::symlink_status(path, ec))) return "absent";
  // The comparison with the original comes before any decoding, so an untouched destination is
  // never judged as a video.
  if (!original.empty() && file_bytes(path) == file_bytes(original)) return "same as " + original.filename().string();
  return delivered(path, expected);
}

std::string finished_outputs(const fs::path& folder, Expected video) {
  std::set<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename();
    // Names ending in .partial.mp4 or .partial.jpg are outputs still being written, and
    // non-regular files are skipped too.
    if (!it->is_regular_file() || name.ends_with(".partial.mp4") || name.ends_with(".partial.jpg")) continue;
    const std::string shown = fs::relative(it->path(), folder).string() + " ";
    if (name.ends_with(".mp4")) {
      lines.insert(shown + video_file(it->path(), video));
    } else if (name.ends_with(".jpg")) {
      // A picture must decode into exactly one frame. Files with other extensions produce no line.
      lines.insert(shown + delivered(it->path(), Expected{1, 0}));
    }
  }
  std::string out;
  // The set orders the lines by relative path, whatever order the walk found the files in.
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace faults
