// The brimvale executable from outside, as a user starts it: its window on a private X server,
// and the start-up failures.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.hpp"
#include "tests/support/xvfb_display.hpp"

// Xlib last: its macros (None, Status, ...) would clash with the declarations above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Declared outside the namespace so that it names the C library's own variable; POSIX leaves this
// declaration to the program.
extern char** environ;

namespace bv {
namespace {

namespace fs = std::filesystem;

std::string bin(std::string_view name) { return std::string(BRIMVALE_BINARY_DIR) + "/bin/" + std::string(name); }

// A child process with its standard error captured; `env` entries with no value are removed.
struct Child {
  // Stays -1 when the start failed. Tests must check for a positive pid before they go on, because
  // kill and waitpid both read -1 as many processes, not one.
  pid_t pid = -1;
  // The reading end of the pipe. It belongs to this object until finish() closes it, so finish()
  // may be called only once.
  int err_fd = -1;

  static Child start(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env) {
    // The test's own environment goes into a map first, so an override replaces the inherited
    // entry and each name is passed on once.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      // An entry without "=" is kept whole as the name, with an empty value, because substr(0,
      // npos) takes the full text.
      vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) vars[name] = *value;
      else vars.erase(name);
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of env_strings, so that vector must be complete by now
    // and stay unchanged until the spawn. The same holds for args and argp.
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    int err[2];
    // Both pipe ends close by themselves when the child executes its program. The copy that dup2
    // makes as standard error does not carry the flag and stays open.
    if (pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Child child;
    // Does not search PATH, so argv[0] has to be a path. The pid is unspecified after a failure
    // and is therefore set back to -1.
    if (posix_spawn(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its writing end, or the read loop in finish() would never see the
    // end of the output.
    close(err[1]);
    child.err_fd = err[0];
    return child;
  }

  // Waits for the end and answers the exit status (-1 when killed) and what it wrote to stderr.
  std::pair<int, std::string> finish() {
    std::string err;
    char buf[4096];
    // Reads to the end before waiting for the process. The other order could hang: a child that
    // fills the pipe would block on its write while the parent waited for it to exit.
    for (ssize_t n; (n = read(err_fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by the tests' SIGTERM without handling it has no exit status, so it yields
    // -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
  }
};

// Windows come and go while a test looks at them (one that XQueryTree listed may be gone when its
// attributes are asked for): an X error then fails that one request, where Xlib's own handler
// would end the whole test process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The error handler belongs to the whole process, not to one display, and is in place before the
// first request is sent. The caller closes a display that is not null.
Display* open_display(const std::string& name) {
  XSetErrorHandler(ignore_x_error);
  return XOpenDisplay(name.c_str());
}

std::optional<std::string> text_property(Display* d, Window w, const char* name) {
  // True means the atom is only looked up, not created. None comes back when no client has used
  // that name yet, which can happen early in start-up.
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return std::nullopt;
  XTextProperty prop{};
  if (!XGetTextProperty(d, w, &prop, atom) || !prop.value) return std::nullopt;
  std::string out(reinterpret_cast<char*>(prop.value), prop.nitems);
  XFree(prop.value);
  return out;
}

struct FoundWindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The mapped top-level window titled "Brimvale" with the role "main".
std::optional<FoundWindow> find_main_window(Display* d) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<FoundWindow> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    // An optional with no value differs from every string, so a window without this property is
    // skipped as well.
    if (text_property(d, children[i], "WM_NAME") != "Brimvale") continue;
    if (text_property(d, children[i], "WM_WINDOW_ROLE") != "main") continue;
    // Only direct children of the root window are looked at, so x and y are positions on the
    // screen.
    found = FoundWindow{children[i], attrs.x, attrs.y, attrs.width, attrs.height};
  }
  if (children) XFree(children);
  return found;
}

// Looks at every fourth pixel in both directions: a window of 1680 by 940 gives 420 * 235 = 98,700
// samples. A failed capture counts as 0 colours, which the waiting loop takes as not drawn yet.
size_t distinct_colours(Display* d, const FoundWindow& w) {
  XImage* image = XGetImage(d, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < w.height; y += 4) {
    for (int x = 0; x < w.width; x += 4) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size();
}

// Waits until the display shows the main window with its page drawn.
std::optional<FoundWindow> wait_for_drawn_main_window(Display* d, size_t& colours) {
  std::optional<FoundWindow> main;
  // The steady clock keeps the limit right if the system time is changed during the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!main) main = find_main_window(d);
    // The page is drawn once the window shows more than its background.
    if (main && (colours = distinct_colours(d, *main)) > 50) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Also reached when the time is up. The window may then have been found with too few colours, so
  // callers have to test both the result and the count.
  return main;
}

TEST(Application, OpensItsMainWindowAndShowsThePage) {
  test::TempHome home;
  // Damaged state files do not matter: nothing is read before the page's first command.
  const std::map<std::string, std::string> damaged = {{"audit-events.json", "{not json"},
                                                      {"action-queue.json", "\xff\xfe garbage"},
                                                      {"workspaces.json", ""}};
  fs::create_directories(home.data_dir());
  for (const auto& [name, content] : damaged) {
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before the application starts.
    std::ofstream(home.data_dir() / name, std::ios::binary) << content;
  }
  test::XvfbDisplay display(1920, 1080);
  ASSERT_TRUE(display.ok());
  // Removing WAYLAND_DISPLAY and naming the x11 backend keeps GTK on the private X server, even
  // when the tests run inside a Wayland session.
  Child app = Child::start({bin("brimvale")}, {{"DISPLAY", display.name()}, {"WAYLAND_DISPLAY", std::nullopt},
                                                {"GDK_BACKEND", "x11"}});
  ASSERT_GT(app.pid, 0);

  Display* d = open_display(display.name());
  ASSERT_NE(d, nullptr);
  size_t colours = 0;
  const std::optional<FoundWindow> main = wait_for_drawn_main_window(d, colours);
  ASSERT_TRUE(main.has_value()) << "no window titled Brimvale with the role main";
  EXPECT_EQ(main->width, 1680);
  EXPECT_EQ(main->height, 940);
  // The window is expected in the middle of the screen: x is 240 / 2 = 120, and y on the next line
  // is 140 / 2 = 70.
  EXPECT_EQ(main->x, (1920 - 1680) / 2);
  EXPECT_EQ(main->y, (1080 - 940) / 2);
  EXPECT_GT(colours, 50u);

  // A screenshot of the display for people to look at.
  fs::create_directories(fs::path(BRIMVALE_BINARY_DIR) / "screenshots");
  const std::string shot = std::string(BRIMVALE_BINARY_DIR) + "/screenshots/brimvale-display.png";
  Child import = Child::start({"/usr/bin/import", "-display", display.name(), "-window", "root", shot}, {});
  // finish() waits for the screenshot tool, so the picture is taken while the application's window
  // is still up.
  EXPECT_EQ(import.finish().first, 0);
  XCloseDisplay(d);

  // The page keeps its storage under the data directory.
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "webview"));

  kill(app.pid, SIGTERM);
  // Waits for the application to end, so the comparison of the state files below also covers
  // anything written during shutdown. The status is not checked, since the process was told to
  // stop.
  const auto [status, err] = app.finish();
  EXPECT_EQ(err, "") << "nothing is written to standard error while running";
  for (const auto& [name, content] : damaged) {
    std::ifstream in(home.data_dir() / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << name << " is left as it was";
  }
}

// With both HOME and XDG_DATA_HOME removed, the environment names no place for the data directory.
// The window has to open all the same.
TEST(Application, OpensWithoutADataDirectory) {
  test::TempDir caches;  // fonts and GTK keep their caches here, not in the real home
  test::XvfbDisplay display(1920, 1080);
  ASSERT_TRUE(display.ok());
  Child app = Child::start({bin("brimvale")}, {{"DISPLAY", display.name()},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"GDK_BACKEND", "x11"},
                                                {"HOME", std::nullopt},
                                                {"XDG_DATA_HOME", std::nullopt},
                                                {"XDG_CACHE_HOME", caches.path().string()}});
  ASSERT_GT(app.pid, 0);
  Display* d = open_display(display.name());
  ASSERT_NE(d, nullptr);
  size_t colours = 0;
  const std::optional<FoundWindow> main = wait_for_drawn_main_window(d, colours);
  XCloseDisplay(d);
  EXPECT_TRUE(main.has_value()) << "the window opens even though no data directory can be found";
  EXPECT_GT(colours, 50u);
  kill(app.pid, SIGTERM);
  // The result is not needed, but the call reaps the child and closes its pipe before the display
  // server is taken down at the end of the scope.
  app.finish();
}

// The ASSERT macros return from the function they stand in, so it must return void. A fatal
// failure leaves only this helper, and the test that called it goes on.
void expect_startup_failure(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
                            const std::string& prefix) {
  test::TempHome home;
  Child child = Child::start(argv, env);
  ASSERT_GT(child.pid, 0);
  const auto [status, err] = child.finish();
  EXPECT_EQ(status, 101) << err;
  // Fatal because back() on the next line must not be called on an empty string.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  // The first newline must also be the last character: "abc\n" has it at index 3 with a size of 4.
  // A second line would put the first newline earlier.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "exactly one line: " << err;
  EXPECT_TRUE(err.starts_with(prefix)) << err;
  EXPECT_FALSE(fs::exists(home.data_dir())) << "no state file is written";
}

TEST(Startup, WithoutADisplayEndsWith101AndOneLine) {
  expect_startup_failure({bin("brimvale")}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                         "error while running Brimvale application: ");
}

TEST(Startup, AContextThreadThatCannotStartEndsWith101AndOneLine) {
  // The second argument picks the fault to produce. The expected ending is the Linux text for
  // error 11, EAGAIN.
  expect_startup_failure({bin("brimvale-startup-fault"), "thread"}, {},
                         "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)");
}

TEST(Startup, AContextThatFailsEndsWith101AndOneLine) {
  expect_startup_failure({bin("brimvale-startup-fault"), "context"}, {},
                         "the generated application context failed during its creation: invalid version 0.1");
  // Only the common opening is compared here, so the words that follow it are left open.
  expect_startup_failure({bin("brimvale-startup-fault"), "throw"}, {},
                         "the generated application context failed during its creation: ");
}

TEST(Startup, BuildsTheContextOnAThreadWithAn8MiBStack) {
  // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes. The newline in the expected text makes this prefix
  // cover the whole message.
  expect_startup_failure({bin("brimvale-startup-fault"), "stack"}, {},
                         "the generated application context failed during its creation: stack of 8388608 bytes\n");
}

TEST(ProcessPlugin, RestartRunsTheSameProgramAgainWithItsArguments) {
  // The arguments include a space, an empty string and a leading dash, to show that each one
  // survives the restart unchanged. In the joined output the empty one appears as two bars side by
  // side. The variable is removed so that a value from the surrounding environment cannot reach
  // the probe.
  Child child = Child::start({bin("brimvale-restart-probe"), "one", "two words", "", "--three"},
                             {{"BRIMVALE_RESTARTED", std::nullopt}});
  ASSERT_GT(child.pid, 0);
  const auto [status, err] = child.finish();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "started again with: one|two words||--three\n");
}

// ---- the automation switch ----

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which asks the kernel to choose a free one; getsockname then
  // reads the choice back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The socket inodes of a process's open files.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  // The error code keeps a missing process from throwing here: the loop then has nothing to visit.
  // A descriptor that closes before its link is read gives an empty target, which the prefix test
  // skips.
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    // For "socket:[12345]", 14 characters long, this skips the 8 of the prefix and takes 14 - 9 =
    // 5, which leaves out the closing bracket.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The TCP sockets (IPv4 and IPv6) in the listening state that belong to `pid`.
int tcp_listeners(pid_t pid) {
  const std::set<std::string> mine = socket_inodes(pid);
  int count = 0;
  // These tables list the sockets of the whole network namespace, so the rows are matched to the
  // process by inode.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // 0A is the kernel's hexadecimal code for a listening TCP socket.
      if (state == "0A" && mine.contains(inode)) ++count;
    }
  }
  return count;
}

TEST(Automation, WithoutTheSwitchTheInspectorVariablesOpenNoPort) {
  test::TempHome home;
  test::XvfbDisplay display(1920, 1080);
  ASSERT_TRUE(display.ok());
  // Real free ports are used so that a port already taken cannot be the reason why nothing
  // listens.
  const int port = free_port();
  const int http_port = free_port();
  Child app = Child::start({bin("brimvale")},
                           {{"DISPLAY", display.name()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"GDK_BACKEND", "x11"},
                            {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(port)},
                            {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(http_port)}});
  ASSERT_GT(app.pid, 0);
  Display* d = open_display(display.name());
  ASSERT_NE(d, nullptr);
  size_t colours = 0;
  const std::optional<FoundWindow> main = wait_for_drawn_main_window(d, colours);
  XCloseDisplay(d);
  EXPECT_TRUE(main.has_value());
  // Counted while the application still runs and after its page is drawn. Once the process had
  // ended, the count would be 0 whatever it had opened.
  EXPECT_EQ(tcp_listeners(app.pid), 0) << "WebKit listens on no TCP port";
  kill(app.pid, SIGTERM);
  const auto [status, err] = app.finish();
  EXPECT_EQ(err, "") << "no automation warning without the switch";
}

TEST(Automation, ASwitchWithAnAddressBeyondThisMachineEndsWith2AndOneLine) {
  const std::string port = std::to_string(free_port());
  struct Case {
    std::string variable;
    std::string value;
  };
  // The cases cover wildcard addresses, addresses on a network, a host name and a missing port.
  // localhost is refused too, because only a literal loopback address is accepted.
  const Case cases[] = {{"WEBKIT_INSPECTOR_SERVER", "0.0.0.0:" + port},
                        {"WEBKIT_INSPECTOR_SERVER", "192.168.1.20:" + port},
                        {"WEBKIT_INSPECTOR_SERVER", "[::]:" + port},
                        {"WEBKIT_INSPECTOR_SERVER", "localhost:" + port},
                        {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1"},
                        {"WEBKIT_INSPECTOR_HTTP_SERVER", "10.0.0.1:" + port}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    test::TempHome home;
    // With no display, start-up would otherwise end with 101. The expected status 2 therefore
    // shows that the address is checked before a display is needed.
    Child app = Child::start({bin("brimvale"), "--automation"},
                             {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {c.variable, c.value}});
    ASSERT_GT(app.pid, 0);
    const auto [status, err] = app.finish();
    EXPECT_EQ(status, 2) << err;
    EXPECT_EQ(err, c.variable + " must name a loopback address and a port (127.0.0.1:PORT or [::1]:PORT) under "
                                "--automation, not \"" + c.value + "\"\n");
    EXPECT_FALSE(fs::exists(home.data_dir())) << "no state file is written";
  }
}

}  // namespace
}  // namespace bv
