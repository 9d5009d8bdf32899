/*
 * Shows a GtkFileChooserNative on the main thread for a job waiting elsewhere, and hands the
 * chosen files back through a promise. FileDialogs::show allocates a Pending, posts show_on_main
 * and blocks on the future. show_on_main configures the chooser and connects on_response with the
 * Pending as data. on_response takes the Pending back, sets the answer (nullopt for any response
 * but accept), disconnects itself and releases the chooser after a delay.
 */
#include "framework/gtk/file_dialogs.h"

#include <future>
#include <memory>
#include <string>

#include "framework/gtk/main_thread.h"

namespace framework::gtk {
namespace {

// How long a chooser object outlives its answer: a portal-drawn chooser
// released at once can stay on screen.
constexpr guint kReleaseDelaySeconds = 2;

struct DialogText {
  GtkFileChooserAction action;
  const char* title;
  const char* accept;
};

DialogText text_for(DialogKind kind) {
  switch (kind) {
    case DialogKind::kOpenFile:
      return {GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", "_Open"};
    case DialogKind::kOpenFiles:
      return {GTK_FILE_CHOOSER_ACTION_OPEN, "Open Files", "_Open"};
    case DialogKind::kPickFolder:
      return {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Select Folder", "_Select"};
    case DialogKind::kPickFolders:
      return {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Select Folders", "_Select"};
    case DialogKind::kSaveFile:
      return {GTK_FILE_CHOOSER_ACTION_SAVE, "Save File", "_Save"};
  }
  // Reached only for a value outside the enumerators; the single-file open dialog is used then.
  return {GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", "_Open"};
}

// "*.[mM][pP]4": GTK 3 patterns are case-sensitive, file extensions are not.
std::string pattern_for(const std::string& extension) {
  std::string pattern = "*.";
  // Letters become a bracket pair, and other characters are copied, with glob specials escaped:
  // "mp4" gives "*.[mM][pP]4", and "a?" gives "*.[aA]\?".
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern.push_back('\\');
      pattern.push_back(c);
    } else {
      pattern.append({'[', lower, upper, ']'});
    }
  }
  return pattern;
}

struct Pending {
  std::promise<DialogAnswer> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owning the Pending here frees it when this handler returns; if no value was set by then, the
  // waiting future fails instead of hanging.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  main_thread_boundary([&] {
    if (response != GTK_RESPONSE_ACCEPT) {
      pending->answer.set_value(std::optional<std::vector<DialogItem>>());
    } else {
      std::vector<DialogItem> items;
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      for (GSList* node = files; node != nullptr; node = node->next) {
        GFile* file = G_FILE(node->data);
        // A file with no local path is reported by its URI instead.
        if (char* path = g_file_get_path(file)) {
          items.push_back(DialogItem{DialogItem::Kind::kPath, path});
          g_free(path);
        } else {
          char* uri = g_file_get_uri(file);
          items.push_back(DialogItem{DialogItem::Kind::kUrl, uri});
          g_free(uri);
        }
      }
      g_slist_free_full(files, g_object_unref);
      pending->answer.set_value(std::optional<std::vector<DialogItem>>(std::move(items)));
    }
  });
  // Disconnected so that a later response cannot reach the freed Pending.
  g_signal_handlers_disconnect_by_data(dialog, data);
  // The chooser's reference, held since gtk_file_chooser_native_new, is dropped by this timeout
  // rather than at once.
  g_timeout_add_seconds(
      kReleaseDelaySeconds,
      +[](gpointer object) -> gboolean {
        g_object_unref(object);
        return G_SOURCE_REMOVE;
      },
      dialog);
}

void show_on_main(const DialogRequest& request, GtkWindow* parent, std::unique_ptr<Pending> pending) {
  const DialogText text = text_for(request.kind);
  GtkFileChooserNative* chooser =
      request.plain ? gtk_file_chooser_native_new(nullptr, nullptr, text.action, nullptr, nullptr)
                    : gtk_file_chooser_native_new(text.title, parent, text.action, text.accept, "_Cancel");
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(
      as_chooser, request.kind == DialogKind::kOpenFiles || request.kind == DialogKind::kPickFolders);
  if (request.kind == DialogKind::kSaveFile) {
    // Replacing a file is confirmed, as the desktop's save dialogs do.
    gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    if (!request.default_name.empty()) gtk_file_chooser_set_current_name(as_chooser, request.default_name.c_str());
  }
  for (const auto& filter : request.filters) {
    // A filter with no extensions is skipped.
    if (filter.extensions.empty()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, pattern_for(extension).c_str());
    }
    gtk_file_chooser_add_filter(as_chooser, gtk_filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), !request.plain && parent != nullptr);
  // The Pending's ownership passes to the signal data until on_response takes it back.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

DialogAnswer FileDialogs::show(const DialogRequest& request) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return std::unexpected(std::string("a file dialog cannot be awaited on the main thread"));
  }
  // Owned by the posted work, then by the chooser's response handler.
  auto* pending = new Pending();
  std::future<DialogAnswer> answer = pending->answer.get_future();
  // The request is copied into the work, and the parent is looked up there, on the main thread.
  post_to_main_thread([this, request, pending] {
    show_on_main(request, parent_ ? parent_() : nullptr, std::unique_ptr<Pending>(pending));
  });
  try {
    // A promise destroyed without a value makes get() throw future_error, which becomes the error
    // answer below.
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the file dialog ended without an answer"));
  }
}

}  // namespace framework::gtk
