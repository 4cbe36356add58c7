#pragma once
// What the window tests look at and drive in a running window host: its windows, their pages and
// the menu. Linked only into tests; every member must be called on the GTK thread.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/app_menu.hpp"
#include "desktop/window/gtk_shell.hpp"

namespace bv {

struct ShellWindowInfo {
  std::string label;
  std::string title;
  std::string role;
  std::string uri;  // the page its web view shows
  int width = 0;    // inner size
  int height = 0;
  int x = 0;        // position on the screen
  int y = 0;
  bool visible = false;
  bool resizable = false;
  bool has_menu_bar = false;
  int min_width = 0;
  int min_height = 0;
};

class WindowProbe {
 public:
  explicit WindowProbe(GtkShell& shell) : shell_(shell) {}

  std::vector<ShellWindowInfo> windows() const;
  // Closes the window as its close button would. False when there is no such window.
  bool close_window(std::string_view label);
  // Activates the menu item with this id (own items), as a click would. False when there is none.
  bool activate_menu_item(std::string_view id);
  // Activates the first predefined item with this action in the main window's menu bar.
  bool activate_predefined_menu_item(PredefinedMenuAction action);
  // The labels of the items in the main window's submenu with this title, in order, a separator
  // as "-"; empty when there is no such submenu.
  std::vector<std::string> menu_item_labels(std::string_view submenu) const;
  // Runs `body` as the body of an async JavaScript function in the window's page and answers the
  // JSON of its result, or the text of the exception it threw.
  using ScriptCallback = std::function<void(std::expected<std::string, std::string>)>;
  void run_script(std::string_view window_label, std::string body, ScriptCallback done);
  // run_script, waiting for the result while the GTK loop runs; nullopt when `timeout` passed first.
  std::optional<std::expected<std::string, std::string>> evaluate(
      std::string_view window_label, std::string body, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Runs the GTK loop until `done` holds or `timeout` passes; answers whether it held.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Writes a PNG of the window's visible page.
  void snapshot(std::string_view window_label, std::string png_path,
                std::function<void(std::expected<void, std::string>)> done);
  // Moves the pointer to the point (x, y) of the window's page, in CSS pixels from its top left
  // corner, and clicks there with the first button, as the user's mouse would: the motion, the
  // press and the release reach the web view as events of the display. False without the window.
  bool click_at(std::string_view window_label, int x, int y);
  // Loads `html` into the window as if it came from `base_uri`, past the navigation policy, to put
  // a page of another origin into an application view.
  void load_foreign_content(std::string_view window_label, std::string html, std::string base_uri);

 private:
  GtkShell& shell_;
};

}  // namespace bv
