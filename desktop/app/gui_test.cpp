// The application in its window, driven from inside: this program starts Brimvale exactly as the
// executable does (same start-up, same shell, same embedded assets) on a private X server, and
// runs the tests below on the GTK thread once the main window's page has loaded. The tests run in
// order against one running application.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/json_sorted.hpp"
#include "desktop/app/gui_test_page.hpp"
#include "desktop/app/run.hpp"
#include "desktop/window/gtk_shell.hpp"
#include "desktop/window/window_probe.hpp"
#include "tests/support/loopback_http_server.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/update_release.hpp"
#include "tests/support/xvfb_display.hpp"

namespace bv {
namespace {

using namespace gui;  // NOLINT(google-build-using-namespace): the window tests' shared helpers
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

fs::path g_opener_log;
// The host names the window's processes looked up (tests/support/resolver_log.cpp), one a line.
fs::path g_resolver_log;
// The signed releases the updater checks for, and what it installs over.
test::MinisignKey* g_release_key = nullptr;
test::ReleaseServer* g_release_server = nullptr;
fs::path g_update_executable;

void spin_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  spin_until([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

std::vector<ShellWindowInfo> windows_labelled(std::string_view label) {
  std::vector<ShellWindowInfo> out;
  for (ShellWindowInfo& w : g_probe->windows()) {
    if (w.label == label) out.push_back(std::move(w));
  }
  return out;
}

bool page_loaded(std::string_view label) {
  const json r = script(label, "return document.readyState === 'complete' && !!document.getElementById('root')"
                               "  && document.getElementById('root').childElementCount > 0;");
  return r.is_boolean() && r.get<bool>();
}

std::vector<std::string> opener_calls() {
  std::ifstream in(g_opener_log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line != "--end--") lines.push_back(line);
  }
  return lines;
}

fs::path screenshot_dir() {
  fs::path dir = fs::path(BRIMVALE_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  return dir;
}

// Takes a snapshot of the window's page into `png` and reads it back; nullptr when that failed.
GdkPixbuf* take_snapshot(std::string_view label, const fs::path& png) {
  std::optional<std::expected<void, std::string>> done;
  g_probe->snapshot(label, png.string(), [&](std::expected<void, std::string> r) { done.emplace(std::move(r)); });
  EXPECT_TRUE(spin_until([&] { return done.has_value(); }));
  EXPECT_TRUE(done && done->has_value()) << (done && !done->has_value() ? done->error() : "");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << (error ? error->message : "cannot read the snapshot");
    g_clear_error(&error);
  }
  return pixbuf;
}

std::uint32_t pixel_at(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Takes a snapshot of the window's page and answers how many distinct colours it has.
size_t snapshot_colours(std::string_view label, const fs::path& png, int& width, int& height) {
  GdkPixbuf* pixbuf = take_snapshot(label, png);
  if (!pixbuf) return 0;
  width = gdk_pixbuf_get_width(pixbuf);
  height = gdk_pixbuf_get_height(pixbuf);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < height; y += 3) {
    for (int x = 0; x < width; x += 3) colours.insert(pixel_at(pixbuf, x, y));
  }
  g_object_unref(pixbuf);
  return colours.size();
}

TEST(Window, MainWindowOpensCentredAtItsConfiguredSize) {
  const auto main = windows_labelled("main");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].title, "Brimvale");
  EXPECT_EQ(main[0].role, "main");
  EXPECT_EQ(main[0].width, 1680);
  EXPECT_EQ(main[0].height, 940);
  EXPECT_EQ(main[0].min_width, 1360);
  EXPECT_EQ(main[0].min_height, 720);
  EXPECT_EQ(main[0].x, (1920 - 1680) / 2);
  EXPECT_EQ(main[0].y, (1080 - 940) / 2);
  EXPECT_TRUE(main[0].visible);
  EXPECT_TRUE(main[0].resizable);
  EXPECT_TRUE(main[0].has_menu_bar);
  EXPECT_EQ(main[0].uri, "brimvale://app/index.html");
  EXPECT_TRUE(windows_labelled("about").empty()) << "the About window opens only on request";
}

// The GTK window with this role, or nullptr.
GtkWindow* toplevel_with_role(const char* role) {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    if (g_strcmp0(gtk_window_get_role(GTK_WINDOW(t->data)), role) == 0) found = GTK_WINDOW(t->data);
  }
  g_list_free(tops);
  return found;
}

TEST(Window, MainWindowCannotBeMadeSmallerThanItsMinimum) {
  GtkWindow* main = toplevel_with_role("main");
  ASSERT_NE(main, nullptr);
  struct Size {
    int width, height, expect_width, expect_height;
  };
  for (const Size& s : {Size{800, 500, 1360, 720}, Size{1500, 600, 1500, 720}, Size{1000, 800, 1360, 800},
                        Size{1400, 760, 1400, 760}}) {
    gtk_window_resize(main, s.width, s.height);
    const bool settled = spin_until(
        [&] {
          const auto w = windows_labelled("main");
          return w.size() == 1 && w[0].width == s.expect_width && w[0].height == s.expect_height;
        },
        5000);
    const auto w = windows_labelled("main");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(settled) << "asked for " << s.width << "x" << s.height << ", got " << w[0].width << "x"
                         << w[0].height;
  }
  // Back to its configured size for the tests that follow.
  gtk_window_resize(main, 1680, 940);
  EXPECT_TRUE(spin_until([] {
    const auto w = windows_labelled("main");
    return w.size() == 1 && w[0].width == 1680 && w[0].height == 940;
  }));
}

TEST(Window, PageShellRendersFromTheEmbeddedAssets) {
  // Without a saved session the page restores nothing and shows the sign-in screen.
  ASSERT_TRUE(spin_until([] {
    const json r = script("main", "return document.querySelector('h1')?.textContent ?? '';");
    return r.is_string() && r.get<std::string>() == "Welcome back to brimvale.";
  })) << script("main", "return document.body.innerText;");
  const json page = script("main", R"(
    await document.fonts.ready;
    const root = document.documentElement;
    return {
      title: document.title,
      theme: root.getAttribute('data-theme'),
      api: document.querySelector('.brimvale-login-footnote')?.textContent ?? '',
      internals: window.__BRIMVALE_INTERNALS__,
      sans: document.fonts.check('13px "Hanken Grotesk"'),
      mono: document.fonts.check('13px "JetBrains Mono"'),
      fontFamily: getComputedStyle(document.body).fontFamily,
      fontSize: getComputedStyle(root).fontSize,
      stylesheets: document.styleSheets.length,
      remote: performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith('brimvale://app/')),
    };)");
  EXPECT_EQ(page["title"], "Brimvale");
  EXPECT_EQ(page["theme"], "dark");
  EXPECT_NE(page["api"].get<std::string>().find("http://127.0.0.1:8787"), std::string::npos)
      << "the control-plane settings were read: " << page["api"];
  EXPECT_EQ(bv::sorted_keys(page["internals"]), (json{{"bridge", "brimvale"}, {"window", "main"}}));
  EXPECT_EQ(page["sans"], true) << "the bundled Hanken Grotesk is loaded";
  EXPECT_EQ(page["mono"], true);
  EXPECT_TRUE(page["fontFamily"].get<std::string>().starts_with("\"Hanken Grotesk\"")) << page["fontFamily"];
  EXPECT_EQ(page["fontSize"], "13px");
  EXPECT_EQ(page["stylesheets"], 1);
  EXPECT_EQ(page["remote"], json::array()) << "nothing is fetched from outside the app";

  int width = 0, height = 0;
  const size_t colours = snapshot_colours("main", screenshot_dir() / "main-window.png", width, height);
  EXPECT_EQ(width, 1680);
  EXPECT_GT(height, 850) << "the page fills the window below the menu bar";
  EXPECT_GT(colours, 50u) << "the page is drawn, not a blank surface";
}

TEST(Bridge, RoundTripsValuesAndErrorTextsUnchanged) {
  // The answer crosses as its compact JSON text.
  EXPECT_EQ(script("main", "return await window.webkit.messageHandlers.brimvale.postMessage("
                           "{command: 'app_health', args: {}});"),
            R"({"status":"ready","version":"0.1.1.2026061917"})");
  EXPECT_EQ(bridge_call("main", "app_health", {{"ignored", 1}}),
            (json{{"ok", {{"status", "ready"}, {"version", "0.1.1.2026061917"}}}}));

  const json missing = bridge_call("main", "desktop_update_open_download");
  EXPECT_EQ(missing["error"],
            "invalid args `path` for command `desktop_update_open_download`: command desktop_update_open_download "
            "missing required key path");
  EXPECT_EQ(bridge_call("main", "desktop_update_open_download", {{"path", "/nowhere/Brimvale_1_aarch64.dmg"}})["error"],
            "downloaded update file was not found");
  EXPECT_EQ(bridge_call("main", "nope_nope_nope")["error"], "Command nope_nope_nope not found");
  // A text with surrounding blanks and quotes survives as it is.
  EXPECT_EQ(bridge_call("main", "desktop_update_download", {{"url", " ftp://x.test/a "}, {"expectedSha256", ""}, {"version", "1"}})["error"],
            "update download URL must use http or https");
}

TEST(Bridge, AsyncCommandsAnswerOnTheWindowThread) {
  test::LoopbackHttpServer server([](const test::LoopbackRequest& req) {
    test::LoopbackResponse res;
    if (req.path == "/u.dmg") {
      res.body = "update image";
    } else {
      res.status = 404;
    }
    return res;
  });
  // Two downloads at once, answered as they finish; the page gets both.
  const json both = script("main", std::string(kPageCall) + R"(
    const settled = (command, args) => call(command, args).then(ok => ({ok}), e => ({error: e instanceof Error ? e.message : e}));
    return await Promise.all([
      settled('desktop_update_download', {url: ')" + server.base_url() + R"(/u.dmg', expectedSha256: '', version: '2.0.0'}),
      settled('desktop_update_download', {url: ')" + server.base_url() + R"(/gone.dmg', expectedSha256: '', version: '2.0.1'}),
    ]);)");
  ASSERT_TRUE(both.is_array()) << both.dump();
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(both[0]["ok"]["path"], home + "/Downloads/Brimvale_2.0.0_aarch64.dmg");
  EXPECT_EQ(both[0]["ok"]["sizeBytes"], 12);
  EXPECT_EQ(both[1]["error"], "failed to download update: HTTP 404 Not Found");
}

TEST(Bridge, PluginCallsFollowThePermissionTable) {
  EXPECT_EQ(bridge_call("main", "plugin:window|set_size")["error"], "plugin:window|set_size not allowed on window \"main\"");
  EXPECT_EQ(bridge_call("main", "plugin:dialog|open")["error"], "plugin:dialog|open not allowed on window \"main\"");
}

TEST(CommandThread, QuickCommandsAnswerAndTheWindowRepaintsWhileAScanRuns) {
  const fs::path repo = fs::path(std::getenv("HOME")) / "held-repo";
  fs::create_directories(repo);
  test::write_file(repo / "README.md", "# held\n");
  ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
  const json opened = bridge_call("main", "workspace_open", {{"path", repo.string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const std::string id = opened["ok"]["id"];

  FifoGate gate(fs::path(std::getenv("BRIMVALE_TEST_GIT_GATE")));
  ASSERT_TRUE(gate.created());
  // A scan, then synchronous commands behind it; the page notes the order they answer in.
  ASSERT_EQ(script("main", std::string(kPageCall) + R"(
    window.__answered = [];
    const note = (name, answer) => answer.then(() => window.__answered.push(name), e => window.__answered.push(name + ': ' + e.message));
    note('scan', call('workspace_scan', {workspaceId: ')" + id + R"('}));
    note('recent', call('workspace_recent', {}));
    note('audit', call('audit_event_list', {}));
    return true;)"),
            true);
  ASSERT_TRUE(spin_until([&] { return gate.holding(); })) << "the scan reaches git status";
  // The scan started child processes, so it left the line: the reads sent after it answer, in order.
  ASSERT_TRUE(spin_until([] { return script("main", "return window.__answered.length;") == 2; }));
  EXPECT_EQ(script("main", "return window.__answered;"), (json{"recent", "audit"}));

  // An asynchronous command sent now answers, and so does the health check.
  EXPECT_EQ(bridge_call("main", "desktop_update_download", {{"url", "ftp://x.test/a"}, {"expectedSha256", ""}, {"version", "1"}})["error"],
            "update download URL must use http or https");
  EXPECT_EQ(bridge_call("main", "app_health")["ok"]["status"], "ready");
  // The page draws what changes on it.
  ASSERT_EQ(script("main", R"(
    const marker = document.createElement('div');
    marker.id = 'held-marker';
    marker.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:300px;z-index:2147483647;background:rgb(255,0,255)';
    document.body.appendChild(marker);
    for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame);
    return true;)"),
            true);
  GdkPixbuf* shot = take_snapshot("main", screenshot_dir() / "command-running.png");
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(pixel_at(shot, 150, 150), 0xff00ffu) << "the page is repainted while the scan runs";
  g_object_unref(shot);
  EXPECT_EQ(script("main", "return window.__answered;"), (json{"recent", "audit"})) << "the scan still runs";

  // Once git goes on, the scan answers too.
  gate.open();
  ASSERT_TRUE(spin_until([] { return script("main", "return window.__answered.length;") == 3; }));
  EXPECT_EQ(script("main", "document.getElementById('held-marker').remove(); return window.__answered;"),
            (json{"recent", "audit", "scan"}));
}

TEST(Updater, ChecksInstallsAndReportsTheDownloadToThePage) {
  std::string package = "#!/bin/sh\necho \"brimvale 0.2.0\"\nexit 0\n";
  while (package.size() < 200 * 1024) package += "# padding so that the package arrives in pieces\n";
  g_release_server->publish(
      {.manifest = test::manifest_json("0.2.0", g_release_server->package_url(), g_release_key->sign(package)),
       .package = package});
  const json road = script("main", std::string(kPageCall) + R"(
    const events = [];
    window.__BRIMVALE_CHANNEL__ = (id, message) => events.push({id, ...message});
    const update = await call('plugin:updater|check', {timeout: 120000});
    const installed = await call('plugin:updater|download_and_install', {rid: update.rid, timeout: 600000, onEvent: 7});
    return {update, installed, events: events.slice()};)");
  ASSERT_TRUE(road.contains("update")) << road.dump();
  EXPECT_EQ(road["update"]["version"], "0.2.0");
  EXPECT_EQ(road["update"]["currentVersion"], "0.1.1");
  EXPECT_EQ(road["update"]["notes"], "Faster scans.");
  EXPECT_TRUE(road["update"]["rid"].is_number_unsigned()) << road["update"];
  EXPECT_EQ(road["installed"], nullptr);

  // Started, Progress..., Finished, all on the page's channel before the call answered.
  const json& events = road["events"];
  ASSERT_GE(events.size(), 4u) << events.dump();
  EXPECT_EQ(bv::sorted_keys(events.front()),
            (json{{"data", {{"contentLength", package.size()}}}, {"event", "Started"}, {"id", 7}}));
  EXPECT_EQ(bv::sorted_keys(events.back()), (json{{"data", json::object()}, {"event", "Finished"}, {"id", 7}}));
  size_t received = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress") << events[i];
    received += events[i]["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(received, package.size());
  EXPECT_TRUE(test::read_file(g_update_executable) == package) << "the package is installed";

  // Nothing newer: the check answers null; a download needs an update that a check answered.
  g_release_server->publish({.manifest_status = 204});
  EXPECT_EQ(bridge_call("main", "plugin:updater|check", {{"timeout", 120000}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(bridge_call("main", "plugin:updater|download_and_install", {{"rid", 999}})["error"],
            "no update with resource id 999: check for updates first");
  EXPECT_EQ(bridge_call("main", "plugin:updater|download_and_install", {{"timeout", 1}})["error"],
            "invalid args for plugin:updater|download_and_install: missing field `rid`");
}

TEST(About, MenuItemAndCommandLeaveExactlyOneAboutWindow) {
  ASSERT_TRUE(g_probe->activate_menu_item("brimvale-about"));
  ASSERT_TRUE(spin_until([] { return windows_labelled("about").size() == 1 && page_loaded("about"); }));
  ASSERT_TRUE(g_probe->activate_menu_item("brimvale-about"));
  EXPECT_EQ(bridge_call("main", "app_about_open"), (json{{"ok", nullptr}}));
  spin_for(300);
  const auto about = windows_labelled("about");
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].title, "About Brimvale");
  EXPECT_EQ(about[0].width, 380);
  EXPECT_EQ(about[0].height, 300);
  EXPECT_FALSE(about[0].resizable);
  EXPECT_FALSE(about[0].has_menu_bar);
  EXPECT_EQ(about[0].uri, "brimvale://app/index.html?window=about");
  EXPECT_EQ(about[0].x, (1920 - 380) / 2);
  EXPECT_EQ(about[0].y, (1080 - 300) / 2);

  const json view = script("about", R"(
    return {
      title: document.getElementById('about-brimvale-title')?.textContent,
      text: document.body.innerText,
      mark: document.querySelector('[data-brand-mark]')?.getAttribute('width'),
      internals: window.__BRIMVALE_INTERNALS__?.window,
    };)");
  EXPECT_EQ(view["title"], "Brimvale");
  EXPECT_NE(view["text"].get<std::string>().find("Version 0.1.1.2026061917"), std::string::npos) << view["text"];
  EXPECT_NE(view["text"].get<std::string>().find("Released Jun 19, 2026"), std::string::npos) << view["text"];
  EXPECT_EQ(view["mark"], "46");
  EXPECT_EQ(view["internals"], "about");
  // The About window gets no plugin command.
  EXPECT_EQ(bridge_call("about", "plugin:updater|check")["error"], "plugin:updater|check not allowed on window \"about\"");

  int width = 0, height = 0;
  EXPECT_GT(snapshot_colours("about", screenshot_dir() / "about-window.png", width, height), 20u);
  EXPECT_EQ(width, 380);
  EXPECT_EQ(height, 300);
}

TEST(About, ClosingItLetsTheNextRequestOpenANewOne) {
  ASSERT_TRUE(g_probe->close_window("about"));
  ASSERT_TRUE(spin_until([] { return windows_labelled("about").empty(); }));
  EXPECT_EQ(bridge_call("main", "app_about_open"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(spin_until([] { return windows_labelled("about").size() == 1 && page_loaded("about"); }));
}

TEST(HelpMenu, HoldsAboutAloneAndOpensNoAddress) {
  EXPECT_EQ(g_probe->menu_item_labels("Help"), std::vector<std::string>{"About Brimvale"});
  EXPECT_EQ(g_probe->menu_item_labels("Brimvale"), (std::vector<std::string>{"About Brimvale", "-", "_Quit"}));
  EXPECT_FALSE(g_probe->activate_menu_item("brimvale-documentation"));
}

TEST(Navigation, WebLinksGoToTheBrowserAndNeverLoadInTheView) {
  std::filesystem::remove(g_opener_log);
  const json clicked = script("main", R"(
    for (const href of ['https://example.com/docs', 'file:///etc/passwd', 'javascript:void(0)', 'mailto:a@example.com']) {
      const a = document.createElement('a');
      a.href = href;
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
    location.href = 'http://example.com/redirect';
    await new Promise(r => setTimeout(r, 300));
    return location.href;)");
  EXPECT_EQ(clicked, "brimvale://app/index.html");
  ASSERT_TRUE(spin_until([] { return !opener_calls().empty(); }));
  spin_for(300);
  EXPECT_EQ(opener_calls(), std::vector<std::string>{"https://example.com/docs"})
      << "only the web link reaches the opener, as its only argument";
  EXPECT_EQ(windows_labelled("main")[0].uri, "brimvale://app/index.html");
  EXPECT_EQ(bridge_call("main", "app_health")["ok"]["status"], "ready") << "the page still works";
}

TEST(Navigation, FramesAndNewWindowsNeverLoadOtherContent) {
  std::filesystem::remove(g_opener_log);
  test::LoopbackHttpServer server([](const test::LoopbackRequest&) {
    test::LoopbackResponse res;
    res.headers = {{"Content-Type", "text/html"}};
    res.body = "<p>remote</p>";
    return res;
  });
  // A remote frame could call the bridge from inside an application page: it must never load.
  const json frames = script("main", R"(
    const urls = [')" + server.base_url() + R"(/frame.html', 'data:text/html,<p>data</p>'];
    const frames = urls.map(src => {
      const f = document.createElement('iframe');
      f.src = src;
      document.body.appendChild(f);
      return f;
    });
    await new Promise(r => setTimeout(r, 1000));
    const seen = frames.map(f => {
      try { return f.contentWindow.location.href; } catch (e) { return 'cross-origin'; }
    });
    frames.forEach(f => f.remove());
    return seen;)");
  ASSERT_TRUE(frames.is_array()) << frames.dump();
  for (const json& seen : frames) EXPECT_EQ(seen, "about:blank") << frames.dump();
  EXPECT_EQ(server.request_count(), 0) << "the remote frame was fetched";

  // A link that asks for a new window goes to the browser; no window opens.
  const size_t windows_before = g_probe->windows().size();
  script("main", R"(
    const a = document.createElement('a');
    a.href = 'https://example.com/new-window';
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    a.remove();
    window.open(')" + server.base_url() + R"(/popup.html');
    await new Promise(r => setTimeout(r, 300));)");
  EXPECT_EQ(g_probe->windows().size(), windows_before);
  EXPECT_EQ(server.request_count(), 0);
  ASSERT_TRUE(spin_until([] { return !opener_calls().empty(); }));
  spin_for(300);
  // The page's own window.open without a click is not a link the user followed: nothing opens.
  EXPECT_EQ(opener_calls(), std::vector<std::string>{"https://example.com/new-window"});
  EXPECT_EQ(windows_labelled("main")[0].uri, "brimvale://app/index.html");
}

std::vector<std::string> looked_up_names() {
  std::ifstream in(g_resolver_log);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

// The page's web links, as its ExternalLink renders them, on top of the page at a fixed place.
json place_link(const std::string& href, const std::string& text) {
  return script("main", R"(
    const a = document.createElement('a');
    a.id = 'followed-link';
    a.href = )" + json(href).dump() + R"(;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = )" + json(text).dump() + R"(;
    a.style.cssText = 'position:fixed;left:240px;top:180px;width:160px;height:32px;z-index:2147483647;display:block';
    document.body.appendChild(a);
    const r = a.getBoundingClientRect();
    return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};)");
}

// WebKit preconnects to a followed link's host, a name lookup and a connection, as soon as the
// navigation is asked for, before the window's policy turns it away. The window must resolve
// nothing: the opener alone is handed the address. The pointer moves over each link and clicks
// it; the window's processes record every name they look up, and a link to a loopback server
// named "localhost" (which GLib resolves without asking the system) shows a preconnect as a
// connection to that server.
TEST(Navigation, AFollowedLinkIsLookedUpAndReachedOnlyByTheOpener) {
  std::filesystem::remove(g_opener_log);
  std::filesystem::remove(g_resolver_log);
  test::LoopbackHttpServer server([](const test::LoopbackRequest&) { return test::LoopbackResponse{}; });
  const std::vector<std::string> links = {
      "https://issues.brimvale-link-test.invalid/acme/app/issues/13",
      "http://localhost:" + std::to_string(server.port()) + "/acme/app/issues/13",
  };
  for (const std::string& href : links) {
    const json at = place_link(href, "Watch issue");
    ASSERT_TRUE(at.contains("x")) << at.dump();
    const size_t opened = opener_calls().size();
    ASSERT_TRUE(g_probe->click_at("main", at["x"].get<int>(), at["y"].get<int>()));
    ASSERT_TRUE(spin_until([&] { return opener_calls().size() > opened; })) << href;
    // A preconnect follows the policy's question within moments; give it the time to show.
    spin_for(500);
    script("main", "document.getElementById('followed-link')?.remove();");
  }
  EXPECT_EQ(opener_calls(), links) << "each followed link reaches the opener, and only it";
  EXPECT_EQ(looked_up_names(), std::vector<std::string>{}) << "the window looked up a name";
  EXPECT_EQ(server.connection_count(), 0) << "the window connected to the link's host";
  EXPECT_EQ(windows_labelled("main")[0].uri, "brimvale://app/index.html");
}

// The open folder chooser with this title, or nullptr.
GtkWidget* find_chooser(const char* title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(t->data)), title) == 0) {
      found = GTK_WIDGET(t->data);
    }
  }
  g_list_free(tops);
  return found;
}

// Selects `folder` in the chooser. The chooser loads the folder's listing in the background, so
// this waits until the choice has taken.
bool choose_folder(GtkWidget* chooser, const fs::path& folder) {
  if (!gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), folder.c_str())) return false;
  return spin_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool chosen = name && folder == name;
    g_free(name);
    return chosen;
  });
}

TEST(FolderChooser, BlocksTheWorkerUntilTheUserAnswers) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "project";
  fs::create_directories(folder);
  for (const bool accept : {false, true}) {
    auto picked = std::async(std::launch::async, [] { return g_shell->pick_folder("Open workspace"); });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = find_chooser("Open workspace")) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(picked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the worker waits";
    if (accept) {
      ASSERT_TRUE(choose_folder(chooser, folder));
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    }
    ASSERT_TRUE(spin_until([&] { return picked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    const std::optional<std::string> answer = picked.get();
    if (accept) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, folder.string());
    } else {
      EXPECT_FALSE(answer.has_value()) << "cancel answers nothing";
    }
    EXPECT_TRUE(spin_until([] { return find_chooser("Open workspace") == nullptr; }));
  }
  // On the window thread itself the chooser would wait for itself: it answers nothing at once.
  EXPECT_FALSE(g_shell->pick_folder("Open workspace").has_value());
}

TEST(FolderChooser, WorkspacePickFolderFromThePageAnswersTheChosenWorkspace) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "picked-project";
  fs::create_directories(folder);
  std::optional<std::expected<std::string, std::string>> result;
  g_probe->run_script("main", R"(
    return JSON.parse(await window.webkit.messageHandlers.brimvale.postMessage({command: 'workspace_pick_folder', args: {}}));)",
                      [&](std::expected<std::string, std::string> r) { result.emplace(std::move(r)); });
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(spin_until([&] { return (chooser = find_chooser("Open workspace")) != nullptr; }));
  ASSERT_TRUE(choose_folder(chooser, folder));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
  ASSERT_TRUE(result->has_value()) << result->error();
  const json summary = json::parse(**result);
  EXPECT_EQ(summary["path"], folder.string()) << summary.dump();
  EXPECT_EQ(summary["name"], "picked-project");
}

TEST(ForeignOrigin, CallsFromPagesOfAnotherOriginAreRefused) {
  // Put a page of another origin into the About window's view (the navigation policy never lets
  // one in by itself) and call from it.
  g_probe->load_foreign_content(
      "about", "<html><body><p id=x>foreign</p></body></html>", "http://127.0.0.1:9/page.html");
  ASSERT_TRUE(spin_until([] {
    const json r = script("about", "return document.getElementById('x')?.textContent ?? null;");
    return r == "foreign";
  }));
  EXPECT_EQ(script("about", "return typeof window.__BRIMVALE_INTERNALS__;"), "undefined");
  const json refused = bridge_call("about", "app_health");
  EXPECT_EQ(refused["error"], std::string(kForeignOriginRefusal));
  EXPECT_EQ(bridge_call("main", "app_health")["ok"]["status"], "ready");
}

}  // namespace
}  // namespace bv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  static bv::test::TempHome home;
  static bv::test::XvfbDisplay display(1920, 1080);
  if (!display.ok()) {
    std::fprintf(stderr, "gui_test: Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  // No session bus here: GTK keeps its settings (the file chooser's) in memory.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  bv::g_opener_log = home.root() / "opener.log";
  setenv("BRIMVALE_FAKE_OPENER_LOG", bv::g_opener_log.c_str(), 1);
  // The web view's processes start from this environment: each records the names it looks up.
  bv::g_resolver_log = home.root() / "resolver.log";
  setenv("BRIMVALE_TEST_RESOLVER_LOG", bv::g_resolver_log.c_str(), 1);
  const char* preload = std::getenv("LD_PRELOAD");
  const std::string preloads = std::string(BRIMVALE_RESOLVER_LOG_LIBRARY) + (preload && *preload ? std::string(":") + preload : "");
  setenv("LD_PRELOAD", preloads.c_str(), 1);
  const char* path = std::getenv("PATH");
  const std::string system_path = path ? path : "/usr/bin:/bin";
  // git runs through a stand-in that makes `git status` wait while the test's gate is shut.
  const std::filesystem::path gated_bin = home.root() / "gated-bin";
  std::filesystem::create_directories(gated_bin);
  bv::test::write_file(gated_bin / "git", "#!/bin/sh\n"
                                          "gate=\"$BRIMVALE_TEST_GIT_GATE\"\n"
                                          "if [ -p \"$gate\" ]; then\n"
                                          "  for arg in \"$@\"; do\n"
                                          "    if [ \"$arg\" = status ]; then cat \"$gate\" >/dev/null; break; fi\n"
                                          "  done\n"
                                          "fi\n"
                                          "PATH=\"$BRIMVALE_TEST_SYSTEM_PATH\" exec git \"$@\"\n");
  std::filesystem::permissions(gated_bin / "git", std::filesystem::perms::owner_all);
  // And `sleep`, the approved command of the window tests, waits at its own gate while it is shut.
  bv::test::write_file(gated_bin / "sleep", "#!/bin/sh\n"
                                            "gate=\"$BRIMVALE_TEST_SLEEP_GATE\"\n"
                                            "if [ -p \"$gate\" ]; then exec /bin/cat \"$gate\" >/dev/null; fi\n"
                                            "exec /bin/sleep \"$@\"\n");
  std::filesystem::permissions(gated_bin / "sleep", std::filesystem::perms::owner_all);
  setenv("BRIMVALE_TEST_SYSTEM_PATH", system_path.c_str(), 1);
  setenv("BRIMVALE_TEST_GIT_GATE", (home.root() / "git-gate").c_str(), 1);
  setenv("BRIMVALE_TEST_SLEEP_GATE", (home.root() / "sleep-gate").c_str(), 1);
  setenv("PATH", (std::string(BRIMVALE_SOURCE_DIR) + "/tests/fake-bin:" + gated_bin.string() + ":" + system_path).c_str(), 1);

  // The updater asks a release server of the test's own, trusts the test's key, and installs into
  // the temporary home.
  static bv::test::MinisignKey release_key;
  static bv::test::ReleaseServer release_server;
  bv::g_release_key = &release_key;
  bv::g_release_server = &release_server;
  bv::g_update_executable = home.root() / "install" / "brimvale";
  std::filesystem::create_directories(bv::g_update_executable.parent_path());
  bv::test::write_file(bv::g_update_executable, "#!/bin/sh\necho \"brimvale 0.1.1\"\n");

  bv::StartupOptions options;
  options.update_executable = bv::g_update_executable;
  options.build_context = [] {
    auto context = bv::build_application_context();
    if (context) {
      context->config.updater.endpoints = {bv::g_release_server->endpoint()};
      context->config.updater.pubkey = bv::g_release_key->public_key_base64();
    }
    return context;
  };
  options.on_ready = [](bv::GtkShell& shell) {
    bv::gui::g_shell = &shell;
    static bv::WindowProbe probe(shell);
    bv::gui::g_probe = &probe;
    const int failed = RUN_ALL_TESTS();
    shell.quit(failed ? 1 : 0);
  };
  bv::run(std::move(options));
}
