// The application menu bar of the main window: the application's own items report their id to
// the menu event handler; the predefined items act on the focused window themselves.

#include "desktop/window/shell_impl.hpp"

namespace bv {
namespace {

using A = PredefinedMenuAction;

// Gives the item either a working shortcut or only the text of one. A non-zero `key` after the
// first switch means a working shortcut; the rest fall through to the second switch, which changes
// only the label. An action in neither switch, such as Minimize, shows no shortcut.
void add_accelerator(GtkWidget* entry, GtkAccelGroup* accel, PredefinedMenuAction action) {
  guint key = 0;
  GdkModifierType mods = GDK_CONTROL_MASK;
  switch (action) {
    case A::Quit: key = GDK_KEY_q; break;
    case A::CloseWindow: key = GDK_KEY_w; break;
    // F11 works on its own, so the Control default has to be cleared.
    case A::Fullscreen: key = GDK_KEY_F11; mods = static_cast<GdkModifierType>(0); break;
    default: break;  // editing keys are the web view's own; the items only show them
  }
  if (key) {
    gtk_widget_add_accelerator(entry, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    return;
  }
  // A GTK 3 window tries its accelerators before the focused widget, so registering these keys
  // would take Ctrl+C or Ctrl+V away from the page. Setting the accelerator on the label draws the
  // text and binds nothing.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
  if (!GTK_IS_ACCEL_LABEL(label)) return;
  switch (action) {
    case A::Undo: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_z, GDK_CONTROL_MASK); break;
    case A::Redo:
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_z,
                                static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
      break;
    case A::Cut: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_x, GDK_CONTROL_MASK); break;
    case A::Copy: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_c, GDK_CONTROL_MASK); break;
    case A::Paste: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_v, GDK_CONTROL_MASK); break;
    case A::SelectAll: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_a, GDK_CONTROL_MASK); break;
    default: break;
  }
}

// The id is the item's own copy, attached in build_menu_bar. Without a handler the activation does
// nothing.
void on_own_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brimvale-menu-id"));
  if (id && impl->menu_handler) impl->menu_handler(*impl->self, id);
}

void on_predefined_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // The item holds the action plus one, because absent data reads as 0: an action of value 0 is
  // stored as 1 and comes back here as 1 - 1 = 0.
  const int code = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "brimvale-action"));
  if (code <= 0) return;
  impl->perform(static_cast<PredefinedMenuAction>(code - 1));
}

}  // namespace

// Builds the bar from `menu`, which run() fills before it creates the windows. The items keep
// `this` as their handler data, so the Impl must outlive them. The window takes its own reference
// to the accelerator group, which therefore survives the local one released on return.
GtkWidget* GtkShell::Impl::build_menu_bar(GtkWindow* win) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto accel = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(win, accel.get());
  for (const SubmenuSpec& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    gtk_widget_set_sensitive(top, sub.enabled);
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accel.get());
    for (const MenuItemSpec& item : sub.items) {
      GtkWidget* entry = nullptr;
      switch (item.kind) {
        case MenuItemSpec::Kind::Separator:
          entry = gtk_separator_menu_item_new();
          break;
        case MenuItemSpec::Kind::Own:
          entry = gtk_menu_item_new_with_label(item.title.c_str());
          // The item owns this duplicate and frees it with itself, so the id does not depend on
          // `menu` staying unchanged.
          g_object_set_data_full(G_OBJECT(entry), "brimvale-menu-id", g_strdup(item.id.c_str()), g_free);
          g_signal_connect(entry, "activate", G_CALLBACK(on_own_item), this);
          break;
        case MenuItemSpec::Kind::Predefined:
          // Predefined titles are parsed for mnemonics, where an underscore marks the access key;
          // own titles above are plain labels and show an underscore as it is.
          entry = gtk_menu_item_new_with_mnemonic(std::string(predefined_menu_title(item.action)).c_str());
          g_object_set_data(G_OBJECT(entry), "brimvale-action", GINT_TO_POINTER(static_cast<int>(item.action) + 1));
          g_signal_connect(entry, "activate", G_CALLBACK(on_predefined_item), this);
          add_accelerator(entry, accel.get(), item.action);
          break;
      }
      gtk_widget_set_sensitive(entry, item.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// The target window is looked up at each activation, not when the menu is built. It can be null,
// and then everything but Quit does nothing.
void GtkShell::Impl::perform(PredefinedMenuAction action) {
  ShellWindow* w = active_window();
  const auto edit = [w](const char* command) {
    if (w && w->view) webkit_web_view_execute_editing_command(w->view, command);
  };
  GtkWindow* win = w ? GTK_WINDOW(w->window) : nullptr;
  switch (action) {
    case A::Quit: self->quit(0); break;
    case A::CloseWindow:
      // Asks for the close through the window's delete event, as its title bar button would, so
      // handlers of that event still run.
      if (win) gtk_window_close(win);
      break;
    case A::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case A::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case A::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case A::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case A::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case A::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case A::Fullscreen:
      // GTK 3 has no getter for the fullscreen state, so the toggle relies on the flag in
      // ShellWindow, which is not changed here.
      if (win) w->fullscreen ? gtk_window_unfullscreen(win) : gtk_window_fullscreen(win);
      break;
    case A::Minimize:
      if (win) gtk_window_iconify(win);
      break;
    case A::Maximize:
      if (win) gtk_window_is_maximized(win) ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
      break;
  }
}

}  // namespace bv
