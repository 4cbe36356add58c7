/*
 * Checks the argument list for each emulator, then the search and launch with a fake xterm, and
 * last the error when nothing is found. The launch test works in a temporary folder, so the
 * emulators installed on the machine play no part.
 */
#include "desktop/shell/terminal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

TEST(SignInTerminal, ArgumentListPerEmulator) {
  EXPECT_EQ(terminal_login_argv("/usr/bin/xterm", "xterm", "/h/codex"),
            (std::vector<std::string>{"/usr/bin/xterm", "-e", "/h/codex", "login"}));
  EXPECT_EQ(terminal_login_argv("/usr/bin/gnome-terminal", "gnome-terminal", "/h/my codex"),
            (std::vector<std::string>{"/usr/bin/gnome-terminal", "--", "/h/my codex", "login"}));
  EXPECT_EQ(terminal_login_argv("/usr/bin/x-terminal-emulator", "x-terminal-emulator", "/c")[1], "-e");
  EXPECT_EQ(terminal_login_argv("/usr/bin/konsole", "konsole", "/c")[1], "-e");
}

// The only emulator on the search path is a recording xterm: it is started with the sign-in line.
TEST(SignInTerminal, StartsTheEmulatorFoundOnTheSearchPath) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path log = dir.path() / "xterm.log";
  // Writes one argument per line to a side file and renames it at the end, so the log's existence
  // means that it is complete.
  test::write_file(bin / "xterm", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log.string() +
                                      ".tmp\nmv " + log.string() + ".tmp " + log.string() + "\n");
  fs::permissions(bin / "xterm", fs::perms::owner_all, fs::perm_options::add);
  // konsole comes before xterm in the order, so the search has to pass over a file that cannot be
  // executed.
  test::write_file(bin / "konsole", "not executable");

  // The first search entry does not exist and must be skipped; the space in the program path must
  // survive as part of one argument.
  ASSERT_TRUE(open_login_terminal("/opt/codex tool/codex", (dir.path() / "missing").string() + ":" + bin.string()));
  // The emulator runs detached; wait until its record is complete.
  for (int i = 0; i < 3000 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file(log), "-e\n/opt/codex tool/codex\nlogin\n");
}

TEST(SignInTerminal, NoEmulator) {
  test::TempDir dir;
  auto opened = open_login_terminal("/c", dir.path().string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no terminal emulator found (tried x-terminal-emulator, gnome-terminal, konsole, xterm)");
}

}  // namespace
}  // namespace bv
