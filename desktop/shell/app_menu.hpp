#pragma once
// The application menu as data: the window shell turns it into its menu bar. Items are either the
// application's own (with an id that reaches the menu event handler) or predefined items whose
// action the window shell carries out itself.

#include <string>
#include <string_view>
#include <vector>

namespace bv {

inline constexpr std::string_view kAboutMenuId = "brimvale-about";

enum class PredefinedMenuAction {
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
};

struct MenuItemSpec {
  enum class Kind { Own, Predefined, Separator };
  Kind kind = Kind::Own;
  std::string id;     // own items only
  std::string title;  // own items; predefined items take theirs from the shell
  bool enabled = true;
  PredefinedMenuAction action = PredefinedMenuAction::Quit;
};

struct SubmenuSpec {
  std::string title;
  bool enabled = true;
  std::vector<MenuItemSpec> items;
};

// "Brimvale" (About Brimvale, Quit), "File", "Edit", "View", "Window" and "Help" (About Brimvale
// again, where Linux users look for it). The macOS-only items (Services, Hide, Hide Others) have
// no counterpart here and are left out.
std::vector<SubmenuSpec> brimvale_app_menu();

// Whether a menu event with this item id opens the About window: exactly "brimvale-about".
bool is_about_menu_event(std::string_view id);

// The title the shell shows for a predefined item ("_Quit", "Select _All", ...; mnemonics marked).
std::string_view predefined_menu_title(PredefinedMenuAction action);

}  // namespace bv
