/*
 * Inspects and drives a live shell from the GTK thread by reaching into GtkShell::Impl: it reads
 * window state, activates menu items, runs scripts, takes snapshots and sends synthetic clicks.
 * Windows are looked up by label, and the menu searches match the object data that build_menu_bar
 * attaches to its items. Script and snapshot results arrive through callbacks from the main
 * context, so that context must be iterated after the request. evaluate() does this itself through
 * spin_until(); callers of run_script() and snapshot() have to see to it.
 */
#include "desktop/window/window_probe.hpp"

#include <memory>
#include <thread>

#include "core/format.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {

std::vector<ShellWindowInfo> WindowProbe::windows() const {
  std::vector<ShellWindowInfo> out;
  for (const auto& [label, w] : shell_.impl_->windows) {
    ShellWindowInfo info;
    info.label = label;
    GtkWindow* win = GTK_WINDOW(w.window);
    // GTK answers null for an unset title or role, and a std::string must not be built from null;
    // the URI below gets the same guard.
    info.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
    info.role = gtk_window_get_role(win) ? gtk_window_get_role(win) : "";
    info.uri = w.view && webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : "";
    gtk_window_get_size(win, &info.width, &info.height);
    gtk_window_get_position(win, &info.x, &info.y);
    info.visible = gtk_widget_get_visible(w.window);
    info.resizable = gtk_window_get_resizable(win);
    info.has_menu_bar = w.menu_bar != nullptr;
    // The minimum size comes from the shell's own record, since GTK 3 offers no way to read
    // geometry hints back.
    info.min_width = w.min_width;
    info.min_height = w.min_height;
    out.push_back(std::move(info));
  }
  return out;
}

// True means that the close was requested, not that the window is gone: GTK sends the delete event
// from a later main loop iteration.
bool WindowProbe::close_window(std::string_view label) {
  ShellWindow* w = shell_.impl_->find(label);
  if (!w) return false;
  gtk_window_close(GTK_WINDOW(w->window));
  return true;
}

namespace {

using GListRef = GBox<GList, g_list_free>;

// The first item of the main window's menu bar that `matches`, or nullptr.
GtkWidget* find_menu_item(ShellWindow* main, const std::function<bool(GObject*)>& matches) {
  if (!main || !main->menu_bar) return nullptr;
  // The caller owns the returned list but not the widgets in it, so GListRef frees just the list
  // nodes.
  GListRef tops(gtk_container_get_children(GTK_CONTAINER(main->menu_bar)));
  for (GList* t = tops.get(); t; t = t->next) {
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
    if (!submenu) continue;
    GListRef items(gtk_container_get_children(GTK_CONTAINER(submenu)));
    for (GList* i = items.get(); i; i = i->next) {
      if (matches(G_OBJECT(i->data))) return GTK_WIDGET(i->data);
    }
  }
  return nullptr;
}

// Emits the item's "activate" signal, so the handlers connected in build_menu_bar run before this
// returns. The result tells only whether an item was found.
bool activate(GtkWidget* item) {
  if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return item != nullptr;
}

}  // namespace

bool WindowProbe::activate_menu_item(std::string_view id) {
  return activate(find_menu_item(shell_.impl_->find("main"), [id](GObject* item) {
    const char* item_id = static_cast<const char*>(g_object_get_data(item, "brimvale-menu-id"));
    // Separators and predefined items carry no id, so null is ruled out before the comparison.
    return item_id && id == item_id;
  }));
}

bool WindowProbe::activate_predefined_menu_item(PredefinedMenuAction action) {
  return activate(find_menu_item(shell_.impl_->find("main"), [action](GObject* item) {
    // Compares in the stored form, action plus one. An item without the data reads as 0 and so
    // cannot match even the action of value 0.
    return GPOINTER_TO_INT(g_object_get_data(item, "brimvale-action")) == static_cast<int>(action) + 1;
  }));
}

std::vector<std::string> WindowProbe::menu_item_labels(std::string_view submenu) const {
  std::vector<std::string> labels;
  ShellWindow* main = shell_.impl_->find("main");
  if (!main || !main->menu_bar) return labels;
  GListRef tops(gtk_container_get_children(GTK_CONTAINER(main->menu_bar)));
  for (GList* t = tops.get(); t; t = t->next) {
    const char* title = gtk_menu_item_get_label(GTK_MENU_ITEM(t->data));
    GtkWidget* items_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
    if (!title || submenu != title || !items_menu) continue;
    GListRef items(gtk_container_get_children(GTK_CONTAINER(items_menu)));
    for (GList* i = items.get(); i; i = i->next) {
      // Separators are listed as "-" to keep their position visible. Labels of predefined items
      // keep their mnemonic underscores.
      const char* label = GTK_IS_SEPARATOR_MENU_ITEM(i->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      labels.emplace_back(label ? label : "");
    }
  }
  return labels;
}

void WindowProbe::run_script(std::string_view window_label, std::string body, ScriptCallback done) {
  ShellWindow* w = shell_.impl_->find(window_label);
  if (!w) {
    done(std::unexpected(fmt("no window \"{}\"", window_label)));
    return;
  }
  // The result travels back as JSON text so that any value survives the trip.
  const std::string wrapped = fmt("return JSON.stringify(await (async () => {\n{}\n})() ?? null);", body);
  // The script ends after this function has returned, so the callback lives on the heap until the
  // completion lambda takes it back into a unique_ptr.
  auto* callback = new ScriptCallback(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptCallback> cb(static_cast<ScriptCallback*>(data));
        GError* error = nullptr;
        auto value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (!value) {
          std::string message = error ? error->message : "script failed";
          g_clear_error(&error);
          (*cb)(std::unexpected(message));
          return;
        }
        GText text(jsc_value_to_string(value.get()));
        (*cb)(std::string(text ? text.get() : "null"));
      },
      callback);
}

// The outer optional is empty on a timeout; the inner expected tells a script's result from its
// error.
std::optional<std::expected<std::string, std::string>> WindowProbe::evaluate(std::string_view window_label,
                                                                          std::string body,
                                                                          std::chrono::milliseconds timeout) {
  // Shared with the callback, because a script that ends after the timeout still writes its result
  // here.
  auto result = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
  run_script(window_label, std::move(body), [result](std::expected<std::string, std::string> r) { result->emplace(std::move(r)); });
  if (!spin_until([&] { return result->has_value(); }, timeout)) return std::nullopt;
  return std::move(*result);
}

// Checks the condition before the deadline, so one that already holds succeeds even with a zero
// timeout. The iteration does not block, and the short sleep keeps an idle wait from using a full
// core. A slow event handler can overrun the timeout.
bool WindowProbe::spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WindowProbe::snapshot(std::string_view window_label, std::string png_path,
                        std::function<void(std::expected<void, std::string>)> done) {
  ShellWindow* w = shell_.impl_->find(window_label);
  if (!w) {
    done(std::unexpected(fmt("no window \"{}\"", window_label)));
    return;
  }
  // GLib passes a single data pointer, so the path and the callback travel together; the
  // completion lambda takes ownership of the job.
  struct Job {
    std::string path;
    std::function<void(std::expected<void, std::string>)> done;
  };
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string message = error ? error->message : "snapshot failed";
          g_clear_error(&error);
          job->done(std::unexpected(message));
          return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
        // The surface belongs to this callback and is released before the status is examined, so
        // the failure path frees it too.
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          job->done(std::unexpected(std::string(cairo_status_to_string(status))));
          return;
        }
        job->done({});
      },
      new Job{std::move(png_path), std::move(done)});
}

// Takes x and y relative to the view's top left corner. Fails when the window is unknown or the
// view is not realized yet and so has no GdkWindow.
bool WindowProbe::click_at(std::string_view window_label, int x, int y) {
  ShellWindow* w = shell_.impl_->find(window_label);
  if (!w) return false;
  GtkWidget* view = GTK_WIDGET(w->view);
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return false;
  // Events carry coordinates in their window; a view drawn into its parent's window is offset.
  double at_x = x;
  double at_y = y;
  // For a view placed at (0, 30) in its parent's window, a click at (10, 5) has to be sent as (10,
  // 35).
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    at_x += allocation.x;
    at_y += allocation.y;
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  const auto send = [&](GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free() drops a reference to the event's window, so each event needs one of its
      // own.
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.x = at_x;
      event->motion.y = at_y;
      event->motion.time = GDK_CURRENT_TIME;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.x = at_x;
      event->button.y = at_y;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      // The state describes the buttons just before the event, so a release reports button 1 as
      // still held.
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  };
  // The order is that of a real click: the pointer arrives, then the button goes down and up at
  // the same point.
  send(GDK_MOTION_NOTIFY);
  send(GDK_BUTTON_PRESS);
  send(GDK_BUTTON_RELEASE);
  return true;
}

void WindowProbe::load_foreign_content(std::string_view window_label, std::string html, std::string base_uri) {
  ShellWindow* w = shell_.impl_->find(window_label);
  if (!w) return;
  // The permission is recorded before the load starts, so that it is in place when the navigation
  // policy is asked.
  shell_.impl_->foreign_loads[w->view] = base_uri;
  webkit_web_view_load_html(w->view, html.c_str(), base_uri.c_str());
}

}  // namespace bv
