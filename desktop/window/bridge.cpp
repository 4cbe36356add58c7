// The command bridge: the page's window.webkit.messageHandlers.brimvale.postMessage({command,
// args}) reaches the dispatcher here, and its answer goes back as the answer's JSON text (one
// string, which the page parses) or as a rejection carrying the message text.
//
// Synchronous commands wait in line on the window's command thread in order of arrival, and run
// there or, once their turn comes, apart (see command_lanes.hpp); asynchronous ones go to the
// dispatcher's workers at once; plugin calls run on the GTK thread. Whichever thread answers, the
// page is answered on the GTK thread.

#include <cstdlib>
#include <memory>
#include <string>

#include "automation/process.hpp"
#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "desktop/shell/app_origin.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {
namespace {

// A script message arrives in WebKit's shared JavaScript context, and its answer is made in that
// context too. WebKit tears the context down once no message came for ten seconds and makes a new
// one for the next: a command answering after such a pause (an AI draft, a long validation run)
// met a context that was torn down or replaced under it, and the window crashed in
// JavaScriptCore's string table. A heartbeat keeps the context in use while a view lives: every
// few seconds the view is asked for a value, whose answer WebKit reads in that context.
constexpr guint kHeartbeatSeconds = 4;

gboolean heartbeat(gpointer data) {
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(data), "0", 1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        }
        g_clear_error(&error);
      },
      nullptr);
  return G_SOURCE_CONTINUE;
}

// The page's pending call. Its WebKit objects belong to the GTK thread: they are answered and
// released there, whichever thread lets go of the call last.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  GRef<JSCContext> js;
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
      : reply(webkit_script_message_reply_ref(r)), js(GRef<JSCContext>::share(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    auto release = [reply = reply, context = js.release(), answered = answered.load()] {
      // A call that nothing answered still settles in the page instead of waiting forever.
      if (!answered) webkit_script_message_reply_return_error_message(reply, "the command ended without an answer");
      webkit_script_message_reply_unref(reply);
      if (context) g_object_unref(context);
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(std::move(release));
    }
  }
};

void deliver(PendingReply& pending, const Answer& answer) {
  if (!answer.ok) {
    webkit_script_message_reply_return_error_message(pending.reply, answer.payload.c_str());
    return;
  }
  // One string crosses to the page, which parses it: far cheaper than handing WebKit the value.
  auto value = GRef<JSCValue>::adopt(jsc_value_new_string(pending.js.get(), answer.payload.c_str()));
  webkit_script_message_reply_return_value(pending.reply, value.get());
}

// A responder that answers the page exactly once, on the GTK thread, whichever thread calls it.
// Answers given from one thread reach the page in the order they were given.
Responder responder_for(std::shared_ptr<PendingReply> pending) {
  return [pending](Answer answer) {
    if (pending->answered.exchange(true)) return;
    if (on_main_thread()) {
      deliver(*pending, answer);
      return;
    }
    post_to_main([pending, answer = std::move(answer)] { deliver(*pending, answer); });
  };
}

gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  ShellWindow* window = impl->find_by_content(content);
  // Only the application's own pages may call; nothing of the message is read before this.
  const char* page = window && window->view ? webkit_web_view_get_uri(window->view) : nullptr;
  if (!window || !page || !is_app_page_uri(page)) {
    webkit_script_message_reply_return_error_message(reply, std::string(kForeignOriginRefusal).c_str());
    return TRUE;
  }

  Responder respond = responder_for(std::make_shared<PendingReply>(reply, jsc_value_get_context(message)));
  GText text(jsc_value_to_json(message, 0));
  auto parsed = json::parse(text ? text.get() : "", json::ParseMode::Value);
  const json::Node* name = parsed ? parsed->find("command") : nullptr;
  if (!parsed || !parsed->is_object() || !name || name->kind != json::Kind::String) {
    respond(Answer{false, "invalid command call: expected an object with a command name and an argument object"});
    return TRUE;
  }
  const json::Node* args = parsed->find("args");
  impl->dispatch(*window, name->text, CallArgs{args ? *args : json::make_object({}), false}, std::move(respond));
  return TRUE;
}

// Names the update feed's address outright for this run, in place of the selected environment's
// feed: a demonstration or a test whose control plane is a stand-in points the page's update
// check at a stand-in too. The page ignores an address that is not http or https.
constexpr const char* kUpdateFeedVariable = "BRIMVALE_DESKTOP_UPDATE_FEED_URL";

// What the application's own pages are told: the bridge's name, their window and a named feed.
std::string page_internals(std::string_view window_label) {
  Json internals = {{"bridge", std::string(kBridgeName)}, {"window", std::string(window_label)}};
  if (const char* feed = std::getenv(kUpdateFeedVariable); feed != nullptr && *feed != '\0') {
    internals["updateFeed"] = json::lossy_utf8(feed);
  }
  return dump_compact(internals);
}

}  // namespace

void GtkShell::Impl::connect_bridge(WebKitUserContentManager* content, std::string_view window_label) {
  // Tells the application's own pages (and no other) the bridge's name, their window and a named
  // update feed.
  const std::string internals = fmt(
      "Object.defineProperty(window, '__BRIMVALE_INTERNALS__', {value: Object.freeze({}), "
      "configurable: false, enumerable: false, writable: false});",
      page_internals(window_label));
  const std::string allow = fmt("{}://{}/*", kAppScheme, kAppHost);
  const char* allow_list[] = {allow.c_str(), nullptr};
  GBox<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      internals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
      nullptr));
  webkit_user_content_manager_add_script(content, script.get());

  const std::string signal = fmt("script-message-with-reply-received::{}", kBridgeName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeName).c_str(),
                                                                         nullptr);
}

void GtkShell::Impl::keep_message_context_in_use(WebKitWebView* view) {
  const guint source = g_timeout_add_seconds(kHeartbeatSeconds, heartbeat, view);
  g_signal_connect_data(
      view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); }),
      GUINT_TO_POINTER(source), nullptr, G_CONNECT_DEFAULT);
}

void GtkShell::Impl::finish_commands() {
  // The windows leave the screen at once, whatever still has to end behind them.
  for (auto& [label, w] : windows) {
    if (w.window) gtk_widget_hide(w.window);
  }
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  commands.close();
  if (state) state->window_closing.request_stop();
  const auto deadline = stop_graces_held() ? std::chrono::steady_clock::time_point::max()
                                            : std::chrono::steady_clock::now() + kCloseWait;
  (void)commands.wait_for_side_lines(deadline);
  if (state) (void)state->closing_runs->wait_until(deadline);
}

void GtkShell::Impl::dispatch(const ShellWindow& window, const std::string& name, CallArgs call, Responder respond) {
  if (name.starts_with("plugin:")) {
    // The page is local content here: the bridge accepts nothing else.
    if (!plugin_command_allowed(context, window.label, name, true)) {
      respond(Answer{false, fmt("{} not allowed on window \"{}\"", name, window.label)});
      return;
    }
    const size_t bar = name.find('|');
    const std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
    for (const ShellPlugin& p : plugins) {
      if (p.name == plugin) {
        p.invoke(*self, command, call.value, std::move(respond));
        return;
      }
    }
    respond(Answer{false, fmt("{} is not available in this build", name)});
    return;
  }
  const CommandRow* row = dispatcher ? dispatcher->find(name) : nullptr;
  if (!row) {
    respond(Answer{false, command_not_found(name)});
    return;
  }
  if (waits_in_line(*row)) {
    const CommandTurn turn = command_turn(*row, call.value);
    auto run = [d = dispatcher, name, call = std::move(call), respond = std::move(respond)]() mutable {
      d->dispatch(name, std::move(call), std::move(respond));
    };
    commands.post(turn, std::move(run));
    return;
  }
  dispatcher->dispatch(name, std::move(call), std::move(respond));
}

}  // namespace bv
