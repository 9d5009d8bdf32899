// Native file dialogs, shown on the main thread while the calling job waits.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace framework {

enum class DialogKind {
  kOpenFile,     // one existing file
  kOpenFiles,    // several existing files
  kPickFolder,   // one folder
  kPickFolders,  // several folders
  kSaveFile,     // a file name to save to
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "mp4"
};

struct DialogRequest {
  DialogKind kind = DialogKind::kOpenFile;
  std::vector<DialogFilter> filters;
  std::string default_name;  // kSaveFile only
  // Plain: nothing is set beyond the name and filters above (no title, no
  // parent window, not modal), so the toolkit's defaults stand and the
  // application's window stays usable meanwhile. Otherwise the dialog is
  // titled for its kind and modal over the application's window.
  bool plain = false;
};

// One chosen item: a local path, or a URL for an item that is not a local
// file (the caller converts file URLs by the URL standard's rules).
struct DialogItem {
  enum class Kind { kPath, kUrl };
  Kind kind = Kind::kPath;
  std::string text;

  // The local path this item names: the path itself, or the path of a
  // "file:" URL; nullopt for anything else.
  [[nodiscard]] std::optional<std::filesystem::path> local_path() const;
};

// nullopt: the user dismissed the dialog. An error: the dialog could not be
// shown (the text says why).
using DialogAnswer = std::expected<std::optional<std::vector<DialogItem>>, std::string>;

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows the dialog and blocks until the user answers. Must not be called
  // on the main thread (it would wait on itself).
  virtual DialogAnswer show(const DialogRequest& request) = 0;
};

}  // namespace framework
