/*
 * Builds the menu bar as plain values and answers the two questions a shell has about them:
 * whether an event id means About, and which title a predefined action shows. Own items carry an
 * id and a title, while predefined items carry only an action, whose title is looked up
 * separately.
 */
#include "desktop/shell/app_menu.hpp"

namespace bv {
namespace {

MenuItemSpec predefined(PredefinedMenuAction action) {
  MenuItemSpec item;
  item.kind = MenuItemSpec::Kind::Predefined;
  item.action = action;
  return item;
}

// The action keeps its default, Quit, which means nothing here, so a reader of the menu must look
// at the kind before the action.
MenuItemSpec separator() {
  MenuItemSpec item;
  item.kind = MenuItemSpec::Kind::Separator;
  return item;
}

}  // namespace

std::vector<SubmenuSpec> brimvale_app_menu() {
  using A = PredefinedMenuAction;
  // One value is copied into both "Brimvale" and "Help", so either entry raises the same id.
  MenuItemSpec about;
  about.kind = MenuItemSpec::Kind::Own;
  about.id = std::string(kAboutMenuId);
  about.title = "About Brimvale";
  return {
      {"Brimvale", true, {about, separator(), predefined(A::Quit)}},
      {"File", true, {predefined(A::CloseWindow)}},
      {"Edit",
       true,
       {predefined(A::Undo), predefined(A::Redo), separator(), predefined(A::Cut), predefined(A::Copy),
        predefined(A::Paste), predefined(A::SelectAll)}},
      {"View", true, {predefined(A::Fullscreen)}},
      {"Window", true, {predefined(A::Minimize), predefined(A::Maximize), separator(), predefined(A::CloseWindow)}},
      {"Help", true, {about}},
  };
}

bool is_about_menu_event(std::string_view id) { return id == kAboutMenuId; }

// The underscore marks the letter after it as the mnemonic. Within a menu the letters differ:
// "Cu_t" leaves C to "_Copy", and "Mi_nimize" leaves M to "_Maximize".
std::string_view predefined_menu_title(PredefinedMenuAction action) {
  switch (action) {
    case PredefinedMenuAction::Quit: return "_Quit";
    case PredefinedMenuAction::CloseWindow: return "_Close Window";
    case PredefinedMenuAction::Undo: return "_Undo";
    case PredefinedMenuAction::Redo: return "_Redo";
    case PredefinedMenuAction::Cut: return "Cu_t";
    case PredefinedMenuAction::Copy: return "_Copy";
    case PredefinedMenuAction::Paste: return "_Paste";
    case PredefinedMenuAction::SelectAll: return "Select _All";
    case PredefinedMenuAction::Fullscreen: return "_Full Screen";
    case PredefinedMenuAction::Minimize: return "Mi_nimize";
    case PredefinedMenuAction::Maximize: return "_Maximize";
  }
  // Reached only for a value outside the enumeration, as each enumerator returns above.
  return "";
}

}  // namespace bv
