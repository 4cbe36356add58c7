/*
 * Drives the window and updater commands through a Dispatcher, with HeadlessServices in place of
 * the desktop so that a test can read back which requests reached it. The fixture registers both
 * command sets in one table, and its call helper turns a command name and JSON text into an Answer
 * by waiting on a promise. The tests compare whole payload texts, so a changed wording or key
 * order in an answer breaks them.
 */
#include "desktop/shell/window_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/app/headless_services.hpp"
#include "desktop/updater/commands.hpp"
#include "desktop/updater/update_download.hpp"
#include "tests/support/loopback_http_server.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

class WindowCommands : public ::testing::Test {
 protected:
  // The body runs after the dispatcher member is built, so the commands enter the table later than
  // the dispatcher receives it; the tests rely on it finding them all the same.
  WindowCommands() {
    register_window_commands(table);
    register_updater_commands(table);
  }

  // Waits until the callback has delivered the answer, so it works whether the command answers
  // during dispatch or later from another thread. The wait also keeps `p` alive, which the
  // callback holds by reference.
  Answer call(std::string_view name, std::string_view args_json) {
    auto args = json::parse(args_json, json::ParseMode::Value);
    EXPECT_TRUE(args) << args_json;
    std::promise<Answer> p;
    auto f = p.get_future();
    const bool known = dispatcher.dispatch(name, CallArgs{*args, false}, [&](Answer a) { p.set_value(std::move(a)); });
    if (!known) return Answer{false, command_not_found(name)};
    return f.get();
  }

  test::TempHome home;
  CommandTable table;
  AppState state;
  HeadlessServices services;
  Dispatcher dispatcher{table, state, services};
};

TEST_F(WindowCommands, AboutOpensTheWindowThroughTheServices) {
  const Answer a = call("app_about_open", R"({"ignored":true})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(services.requests(), std::vector<std::string>{"about"});
}

// The served body is the five bytes of "image", which gives both the size and the hash in the
// answer. The file name is built from the version argument, not from the "u.dmg" of the URL.
TEST_F(WindowCommands, DownloadRunsAsATaskAndAnswersTheRecord) {
  test::LoopbackHttpServer server([](const test::LoopbackRequest&) {
    test::LoopbackResponse res;
    res.body = "image";
    return res;
  });
  const Answer a = call("desktop_update_download",
                        R"({"version":"1.0.0","expectedSha256":"","url":")" + server.base_url() + R"(/u.dmg"})");
  ASSERT_TRUE(a.ok) << a.payload;
  const std::string path = (home.root() / "Downloads" / "Brimvale_1.0.0_aarch64.dmg").string();
  EXPECT_EQ(a.payload, R"({"path":")" + path + R"(","sha256":")" + sha256_hex("image") + R"(","sizeBytes":5})");

  // Opening it goes to the system opener; anything else is not found and opens nothing.
  const Answer missing = call("desktop_update_open_download", R"({"path":"/etc/hostname"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "downloaded update file was not found");
  const Answer opened = call("desktop_update_open_download", R"({"path":")" + path + R"("})");
  EXPECT_TRUE(opened.ok) << opened.payload;
  EXPECT_EQ(services.requests(), std::vector<std::string>{"open " + path});
}

TEST_F(WindowCommands, ReadsArgumentsInOrder) {
  EXPECT_EQ(call("desktop_update_download", R"({"expectedSha256":"","version":"1"})").payload,
            "invalid args `url` for command `desktop_update_download`: command desktop_update_download missing required key url");
  EXPECT_EQ(call("desktop_update_download", R"({"url":"https://x.test/a","version":"1"})").payload,
            "invalid args `expectedSha256` for command `desktop_update_download`: command desktop_update_download missing "
            "required key expectedSha256");
  // With all three keys present the call gets as far as the scheme check, whose message has no
  // "invalid args" prefix.
  EXPECT_EQ(call("desktop_update_download", R"({"url":"ftp://x.test/a","expectedSha256":"","version":"1"})").payload,
            "update download URL must use http or https");
  EXPECT_EQ(call("desktop_update_open_download", R"({"path":7})").payload,
            "invalid args `path` for command `desktop_update_open_download`: invalid type: integer `7`, expected a string");
}

// The variable is set only while `failing` is constructed and is gone before the dispatch, so the
// services have to pick it up in their constructor. The fixture's own services already exist by
// then, hence the second pair of services and dispatcher.
TEST_F(WindowCommands, OpenerFailureIsReported) {
  setenv("BRIMVALE_INVOKE_OPEN_FAIL", "No such file or directory (os error 2)", 1);
  HeadlessServices failing;
  unsetenv("BRIMVALE_INVOKE_OPEN_FAIL");
  Dispatcher failing_dispatcher{table, state, failing};
  const auto folder = home.root() / "Downloads";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "Brimvale_2.0_aarch64.dmg").string();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command looks for it.
  std::ofstream(path) << "x";
  auto args = json::parse(R"({"path":")" + path + R"("})", json::ParseMode::Value);
  std::promise<Answer> p;
  failing_dispatcher.dispatch("desktop_update_open_download", CallArgs{*args, false},
                              [&](Answer a) { p.set_value(std::move(a)); });
  const Answer a = p.get_future().get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "failed to open downloaded update: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace bv
