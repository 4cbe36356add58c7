// The window-bound dialogs: the About window and the folder chooser. Both are asked for from
// command threads and hop onto the GTK thread themselves.

#include <future>
#include <memory>

#include "core/format.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {
namespace {

// The answer of one folder chooser, given once: by the user's response, else when the dialog
// goes away without one.
struct FolderChoice {
  std::promise<std::optional<std::string>> promise;
  bool done = false;

  // The first call wins: a promise takes one value and a second set_value would throw, yet both
  // the response handler and the closure's release call this.
  void settle(std::optional<std::string> picked) {
    if (done) return;
    done = true;
    promise.set_value(std::move(picked));
  }
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& choice = *static_cast<std::shared_ptr<FolderChoice>*>(data);
  std::optional<std::string> picked;
  // Any other response, such as Cancel, leaves `picked` empty, and so does an accept for which GTK
  // gives no filename.
  if (response == GTK_RESPONSE_ACCEPT) {
    GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path) picked = std::string(path.get());
  }
  // Answers before the destroy, because tearing the dialog down drops this handler, whose release
  // would settle with no folder.
  choice->settle(std::move(picked));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Frees the heap-held shared_ptr when the signal connection goes. After a response the settle does
// nothing; without one it wakes the thread blocked in choose_folder.
void release_chooser_choice(gpointer data, GClosure*) {
  auto* choice = static_cast<std::shared_ptr<FolderChoice>*>(data);
  (*choice)->settle(std::nullopt);
  delete choice;
}

}  // namespace

bool GtkShell::Impl::has_plugin(std::string_view name) const {
  for (const ShellPlugin& p : plugins) {
    if (p.name == name) return true;
  }
  return false;
}

std::expected<void, std::string> GtkShell::Impl::open_about() {
  if (!running) return std::unexpected(std::string("failed to open About Brimvale window: the window shell is not running"));
  // An About window that exists is brought back, even if hidden or minimized, rather than joined
  // by a second one.
  if (ShellWindow* existing = find("about")) {
    GtkWindow* win = GTK_WINDOW(existing->window);
    gtk_widget_show(existing->window);
    gtk_window_deiconify(win);
    gtk_window_present(win);
    return {};
  }
  auto created = create_window(about_window_config(), false);
  if (!created) return std::unexpected(fmt("failed to open About Brimvale window: {}", created.error()));
  return {};
}

// Blocks the caller until the dialog settles, so it must not run on the GTK thread: waiting there
// would stop the loop that delivers the response.
std::optional<std::string> GtkShell::Impl::choose_folder(std::string_view title) {
  if (!running || !has_plugin("dialog")) return std::nullopt;
  auto choice = std::make_shared<FolderChoice>();
  auto future = choice->promise.get_future();
  // The title is copied into a std::string because GTK needs a terminated string, which a
  // string_view does not promise.
  post_to_main([this, choice, dialog_title = std::string(title)] {
    ShellWindow* parent = find("main");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        dialog_title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // The connection gets its own heap-allocated shared_ptr, which release_chooser_choice deletes.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), new std::shared_ptr<FolderChoice>(choice),
                          release_chooser_choice, static_cast<GConnectFlags>(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  return future.get();
}

// ---- the dialog plugin -------------------------------------------------------------------------

ShellPlugin dialog_plugin() {
  // Refuses every command: "open" is answered with "plugin:dialog|open not allowed". The name
  // matters too, as choose_folder requires a plugin called "dialog".
  return ShellPlugin{"dialog", [](GtkShell&, std::string_view command, const json::Node&, Responder respond) {
                       respond(Answer{false, fmt("plugin:dialog|{} not allowed", command)});
                     }};
}

}  // namespace bv
