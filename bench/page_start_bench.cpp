// The page in the real engine (WebKitGTK) on a private X server, beside a bare window: a GTK
// window of the same size with a web view showing a page that makes one round trip through a
// script message handler. Each iteration starts both as fresh processes, one after the other, and
// takes
//   - the start: from starting the process to a usable sign-in screen on the display (a "Sign in"
//     button the user can press, in a frame the page has painted), or to the bare page showing
//     its answer;
//   - where that time went: the moments of the page's load, its own performance marks and
//     paints, and the processor time of the UI, web and other processes until then;
//   - the peak memory (VmHWM) of each web process and of each UI process at that moment;
//   - the CPU time of the whole process tree (UI, web and network processes) over two seconds
//     while a 12-pixel spinner (the page's own `brimvale-spinner`) shows, and while nothing does.
//
//   page_start_bench [--pairs=N] [benchmark flags]
//
// It starts 15 pairs (three repetitions of five); --pairs=N starts N pairs in one repetition, for
// a quick look. The last lines print the medians, the ratios to the bare window (of the medians,
// and the median of each pair's ratio) and where the time went. Run it on a quiet machine: the
// figures are wall-clock times of whole processes.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "desktop/app/run.hpp"
#include "desktop/window/gtk_shell.hpp"
#include "desktop/window/window_probe.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/xvfb_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The main window's inner size, so that both web processes paint the same area.
constexpr int kWidth = 1680;
constexpr int kHeight = 940;
constexpr auto kSampleTime = std::chrono::seconds(2);

// Waits in the page, without polling it, until the page is usable: a "Sign in" button the user can
// press, or the bare page's answer; then for the frame that shows it (the engine runs animation
// frame callbacks, then paints, then runs the tasks queued meanwhile). Answers where the time
// went, in milliseconds from the navigation's start: the document's arrival, DOMContentLoaded, the
// load event, the page's own marks and paints, the moment it was usable and the moment it was
// shown.
std::string wait_until(const char* condition) {
  return std::string("const ready = () => ") + condition + ";\n" +
         "if (!ready()) await new Promise((resolve) => {\n"
         "  const watch = new MutationObserver(() => { if (ready()) { watch.disconnect(); resolve(); } });\n"
         "  watch.observe(document.documentElement, {subtree: true, childList: true, attributes: true});\n"
         "});\n"
         "const usable = performance.now();\n"
         "await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));\n"
         "const at = (t) => Math.round(t * 10) / 10;\n"
         "const nav = performance.getEntriesByType('navigation')[0] || {};\n"
         "const named = (type) => performance.getEntriesByType(type).map((e) => [e.name, at(e.startTime)]);\n"
         "return {origin: performance.timeOrigin, response: at(nav.responseEnd || 0),\n"
         "        dom: at(nav.domContentLoadedEventEnd || 0), load: at(nav.loadEventEnd || 0),\n"
         "        marks: named('mark'), paints: named('paint'), usable: at(usable), shown: at(performance.now())};";
}
constexpr const char* kAppReady =
    "[...document.querySelectorAll('button')].some(b => /sign in/i.test(b.textContent) && !b.disabled)";
constexpr const char* kBareReady = "document.body && document.body.dataset.answer === 'pong'";
// A spinner as the page draws one (a lucide loader icon with the page's spinner class).
constexpr const char* kShowSpinner =
    "const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');\n"
    "s.setAttribute('class', 'brimvale-spinner'); s.setAttribute('width', '12'); s.setAttribute('height', '12');\n"
    "s.setAttribute('viewBox', '0 0 24 24'); s.setAttribute('fill', 'none'); s.setAttribute('stroke', 'currentColor');\n"
    "s.setAttribute('stroke-width', '2');\n"
    "s.innerHTML = '<path d=\"M21 12a9 9 0 1 1-6.219-8.56\"/>';\n"
    "s.style.cssText += ';position:fixed;left:24px;top:24px';\n"
    "document.body.appendChild(s);\n"
    "return true;";

// The bare page: one round trip, then the answer in the page.
constexpr const char* kBarePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body><script>\n"
    "window.webkit.messageHandlers.bare.postMessage({command: 'ping', args: {}})\n"
    "  .then((text) => { document.body.dataset.answer = JSON.parse(text); document.body.append(text); });\n"
    "</script></body></html>";

// One phase of a start, in milliseconds from starting the process.
struct Phase {
  std::string name;
  double at_ms = 0;
};

// ---- the child processes ---------------------------------------------------------------------

// Talks to the parent over standard input and output, one line each way: "ready" once the page
// is usable, then for each "spinner" line a spinner in the page and "shown"; "quit" ends it.
// `run` answers the script's JSON on the GTK thread.
using ScriptRunner = std::function<void(std::string body, std::function<void(std::string)> done)>;

struct ChildLoop {
  ScriptRunner run;
  const char* ready_condition;
  std::function<void()> quit;

  void wait() {
    run(wait_until(ready_condition), [this](const std::string& timeline) {
      std::printf("ready %s\n", timeline.c_str());
      std::fflush(stdout);
      listen();
    });
  }

  void listen() {
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), +[](GIOChannel* channel, GIOCondition, gpointer self) -> gboolean {
      auto* loop = static_cast<ChildLoop*>(self);
      gchar* line = nullptr;
      if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
        loop->quit();
        return G_SOURCE_REMOVE;
      }
      const std::string command = g_strstrip(line);
      g_free(line);
      if (command == "spinner") {
        loop->run(kShowSpinner, [](const std::string&) {
          std::printf("shown\n");
          std::fflush(stdout);
        });
        return G_SOURCE_CONTINUE;
      }
      loop->quit();
      return G_SOURCE_REMOVE;
    }, this);
  }
};

[[noreturn]] void run_app_child() {
  bv::StartupOptions options;
  options.on_ready = [](bv::GtkShell& shell) {
    static bv::WindowProbe probe(shell);
    static ChildLoop loop{
        [](std::string body, std::function<void(std::string)> done) {
          probe.run_script("main", std::move(body), [done](std::expected<std::string, std::string> r) {
            done(r ? *r : std::string());
          });
        },
        kAppReady, [&shell] { shell.quit(0); }};
    loop.wait();
  };
  bv::run(std::move(options));
}

// Answers at once, with a JSON text as the application's bridge does.
void on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "\"pong\"");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

[[noreturn]] void run_bare_child() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "bare",
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* stream = g_memory_input_stream_new_from_data(kBarePage, std::strlen(kBarePage), nullptr);
        webkit_uri_scheme_request_finish(request, stream, std::strlen(kBarePage), "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  static ChildLoop loop{
      [view](std::string body, std::function<void(std::string)> done) {
        auto* callback = new std::function<void(std::string)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::function<void(std::string)>> cb(static_cast<std::function<void(std::string)>*>(data));
              GError* error = nullptr;
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              std::string json;
              if (value) {
                char* text = jsc_value_to_json(value, 0);
                json = text ? text : "";
                g_free(text);
                g_object_unref(value);
              }
              g_clear_error(&error);
              (*cb)(json);
            },
            callback);
      },
      kBareReady, [] { gtk_main_quit(); }};
  // As the application's probe does: once the page has loaded.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) loop.wait();
  }), nullptr);
  gtk_main();
  std::exit(0);
}

// ---- the parent ----------------------------------------------------------------------------

// Every process below `root` (its children, theirs, ...), with `root` first.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// VmHWM in MiB.
double peak_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// User and system time of one process (all its threads), in seconds.
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User and system time of the whole tree, in seconds.
double cpu_seconds(pid_t root) {
  double seconds = 0;
  for (pid_t pid : process_tree(root)) seconds += process_cpu_seconds(pid);
  return seconds;
}

struct Run {
  double start_ms = 0;
  std::vector<Phase> phases;
  double web_mib = 0;
  double ui_mib = 0;
  // Processor time spent until the page was usable: the UI process, the web process, the rest.
  double ui_cpu_ms = 0;
  double web_cpu_ms = 0;
  double other_cpu_ms = 0;
  double idle_cores = 0;
  double spinner_cores = 0;
};

class Child {
 public:
  explicit Child(const char* mode) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string self = fs::read_symlink("/proc/self/exe");
    const char* argv[] = {self.c_str(), "--child", mode, nullptr};
    started_ = Clock::now();
    started_epoch_ = std::chrono::system_clock::now();
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_ = fdopen(to_child[1], "w");
    from_ = fdopen(from_child[0], "r");
  }
  ~Child() {
    if (to_) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }
  std::chrono::system_clock::time_point started_epoch() const { return started_epoch_; }
  // The rest of the next line that starts with `word`; nullopt when the child ended first.
  std::optional<std::string> expect(const char* word) {
    std::string line;
    for (int c; from_ && (c = std::fgetc(from_)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (line.starts_with(word)) return line.substr(std::min(line.size(), std::strlen(word) + 1));
      line.clear();
    }
    return std::nullopt;
  }
  void say(const char* line) {
    std::fputs(line, to_);
    std::fputc('\n', to_);
    std::fflush(to_);
  }

 private:
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::chrono::system_clock::time_point started_epoch_;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The page's timeline (see wait_until) as phases from starting the process.
std::vector<Phase> phases_of(const std::string& text, std::chrono::system_clock::time_point started) {
  std::vector<Phase> phases;
  const auto timeline = bv::json::parse(text, bv::json::ParseMode::Value);
  if (!timeline || !timeline->is_object()) return phases;
  auto number = [](const bv::json::Node* node) {
    if (!node) return 0.0;
    switch (node->kind) {
      case bv::json::Kind::Float: return node->float_value;
      case bv::json::Kind::UInt: return static_cast<double>(node->uint_value);
      case bv::json::Kind::Int: return static_cast<double>(node->int_value);
      default: return 0.0;
    }
  };
  const bv::json::Node* origin_node = timeline->find("origin");
  if (!origin_node) return phases;
  const double origin =
      number(origin_node) - std::chrono::duration<double, std::milli>(started.time_since_epoch()).count();
  auto at = [&](const char* key) { return origin + number(timeline->find(key)); };
  phases.push_back({"navigation start", origin});
  phases.push_back({"document arrived", at("response")});
  phases.push_back({"DOMContentLoaded", at("dom")});
  phases.push_back({"load event", at("load")});
  for (const char* list : {"marks", "paints"}) {
    const bv::json::Node* entries = timeline->find(list);
    if (!entries || !entries->is_array()) continue;
    for (const bv::json::Node& entry : entries->items) {
      if (entry.items.size() < 2) continue;
      phases.push_back({entry.items[0].text, origin + number(&entry.items[1])});
    }
  }
  phases.push_back({"usable", at("usable")});
  phases.push_back({"shown", at("shown")});
  return phases;
}

double cores_over(pid_t root) {
  const double before = cpu_seconds(root);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(kSampleTime);
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  return (cpu_seconds(root) - before) / elapsed;
}

std::optional<Run> measure(const char* mode, bool with_cpu) {
  Child child(mode);
  if (child.pid() <= 0) return std::nullopt;
  const auto timeline = child.expect("ready");
  if (!timeline) return std::nullopt;
  Run run;
  run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - child.started()).count();
  run.phases = phases_of(*timeline, child.started_epoch());
  for (pid_t pid : process_tree(child.pid())) {
    const double cpu_ms = process_cpu_seconds(pid) * 1000;
    if (pid == child.pid()) {
      run.ui_cpu_ms += cpu_ms;
    } else if (process_name(pid).starts_with("WebKitWebProces")) {
      run.web_mib = std::max(run.web_mib, peak_mib(pid));
      run.web_cpu_ms += cpu_ms;
    } else {
      run.other_cpu_ms += cpu_ms;
    }
  }
  run.ui_mib = peak_mib(child.pid());
  if (with_cpu) {
    run.idle_cores = cores_over(child.pid());
    child.say("spinner");
    if (!child.expect("shown")) return std::nullopt;
    run.spinner_cores = cores_over(child.pid());
  }
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::vector<Run> g_app, g_bare;

void BM_StartBesideABareWindow(benchmark::State& state) {
  for (auto _ : state) {
    const bool with_cpu = state.iterations() == 0;
    auto app = measure("app", with_cpu);
    auto bare = measure("bare", with_cpu);
    if (!app || !bare) {
      state.SkipWithError("a window did not start");
      break;
    }
    g_app.push_back(*app);
    g_bare.push_back(*bare);
    state.SetIterationTime(app->start_ms / 1000);
  }
}

template <class F>
double median_of(const std::vector<Run>& runs, F field) {
  std::vector<double> values;
  for (const Run& r : runs) {
    if (field(r) > 0) values.push_back(field(r));
  }
  return median(values);
}

// The median moment of each phase over the runs that have it, in order.
void report_phases(const char* title, const std::vector<Run>& runs) {
  std::vector<std::string> names;
  for (const Run& r : runs) {
    for (const Phase& p : r.phases) {
      if (std::ranges::find(names, p.name) == names.end()) names.push_back(p.name);
    }
  }
  std::vector<Phase> medians;
  for (const std::string& name : names) {
    std::vector<double> at;
    for (const Run& r : runs) {
      for (const Phase& p : r.phases) {
        if (p.name == name) at.push_back(p.at_ms);
      }
    }
    medians.push_back({name, median(at)});
  }
  std::ranges::stable_sort(medians, {}, &Phase::at_ms);
  std::printf("%s, median ms from starting the process:\n", title);
  for (const Phase& p : medians) std::printf("  %7.0f  %s\n", p.at_ms, p.name.c_str());
}

void report() {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double app_start = median_of(g_app, [](const Run& r) { return r.start_ms; });
  const double bare_start = median_of(g_bare, [](const Run& r) { return r.start_ms; });
  const double app_web = median_of(g_app, [](const Run& r) { return r.web_mib; });
  const double bare_web = median_of(g_bare, [](const Run& r) { return r.web_mib; });
  const double app_ui = median_of(g_app, [](const Run& r) { return r.ui_mib; });
  const double bare_ui = median_of(g_bare, [](const Run& r) { return r.ui_mib; });
  std::vector<double> start_ratios;
  for (size_t i = 0; i < g_app.size() && i < g_bare.size(); ++i)
    start_ratios.push_back(ratio(g_app[i].start_ms, g_bare[i].start_ms));
  std::printf("\nmedian start to a usable sign-in screen on the display %.0f ms, bare window %.0f ms (%.2fx; "
              "paired ratios %.2fx)\n",
              app_start, bare_start, ratio(app_start, bare_start), median(start_ratios));
  std::printf("median web process peak %.0f MiB, bare window %.0f MiB (%.2fx)\n", app_web, bare_web,
              ratio(app_web, bare_web));
  std::printf("median UI process peak %.0f MiB, bare window %.0f MiB (%.2fx)\n", app_ui, bare_ui,
              ratio(app_ui, bare_ui));
  std::printf("CPU of the whole process tree: with a spinner %.3f cores (idle %.3f); bare window with a spinner %.3f "
              "(idle %.3f)\n",
              median_of(g_app, [](const Run& r) { return r.spinner_cores; }),
              median_of(g_app, [](const Run& r) { return r.idle_cores; }),
              median_of(g_bare, [](const Run& r) { return r.spinner_cores; }),
              median_of(g_bare, [](const Run& r) { return r.idle_cores; }));
  std::printf("processor time until usable, ms (UI / web / other processes): %.0f / %.0f / %.0f; bare window "
              "%.0f / %.0f / %.0f\n",
              median_of(g_app, [](const Run& r) { return r.ui_cpu_ms; }),
              median_of(g_app, [](const Run& r) { return r.web_cpu_ms; }),
              median_of(g_app, [](const Run& r) { return r.other_cpu_ms; }),
              median_of(g_bare, [](const Run& r) { return r.ui_cpu_ms; }),
              median_of(g_bare, [](const Run& r) { return r.web_cpu_ms; }),
              median_of(g_bare, [](const Run& r) { return r.other_cpu_ms; }));
  report_phases("the application's page", g_app);
  report_phases("the bare page", g_bare);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    if (std::strcmp(argv[2], "app") == 0) run_app_child();
    run_bare_child();
  }
  int pairs = 0;
  if (argc > 1 && std::strncmp(argv[1], "--pairs=", 8) == 0) {
    pairs = std::atoi(argv[1] + 8);
    if (pairs <= 0) pairs = -1;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  benchmark::Initialize(&argc, argv);
  if (argc > 1 || pairs < 0) {
    std::fprintf(stderr, "usage: %s [--pairs=N] [benchmark flags]\n", argv[0]);
    return 2;
  }
  static bv::test::TempHome home;
  static bv::test::XvfbDisplay display(1920, 1080);
  if (!display.ok()) {
    std::fprintf(stderr, "page_start_bench: Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // One start of each first, so that both find the data and caches a returning user has.
  measure("app", false);
  measure("bare", false);

  benchmark::RegisterBenchmark("StartBesideABareWindow", BM_StartBesideABareWindow)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(pairs ? pairs : 5)
      ->Repetitions(pairs ? 1 : 3)
      ->ReportAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  report();
}
