// The real Codex command-line tool (tests/codex-cli, installed by scripts/test.sh with npm ci):
// it accepts what the application passes to it and answers as the application expects, without
// a sign-in and without the network.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/drafting/codex_runtime.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

fs::path real_codex() { return fs::path(BRIMVALE_SOURCE_DIR) / "tests/codex-cli/node_modules/.bin/codex"; }

// Puts the installed tool where the application's own lookup finds it, under a temporary home with
// an empty Codex home, so no sign-in of the developer's account can leak into a result.
class RealCodex : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the bodies can count on the
    // link being there.
    if (!fs::exists(real_codex()))
      GTEST_SKIP() << "the real Codex tool is not installed: run `npm ci` in tests/codex-cli (scripts/test.sh does)";
    fs::create_directories(home_.root() / ".local/bin");
    // `CodexRuntime::standard()` tries `.local/bin/codex` under HOME first, and its file check
    // follows symbolic links.
    fs::create_symlink(real_codex(), home_.root() / ".local/bin/codex");
    fs::create_directories(codex_home_);
  }
  // Declaration order matters: the two members below are initialised from `home_`, and they are
  // destroyed before it.
  test::TempHome home_;
  fs::path codex_home_ = home_.root() / "codex-home";
  test::ScopedEnv env_{"CODEX_HOME", codex_home_.string()};
};

TEST_F(RealCodex, ReadinessWithoutASignIn) {
  auto r = test::invoke_once("ai_provider_config_get");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto answer = Json::parse(r.out);
  // Tied to the installed release of the tool, so the two have to change together.
  EXPECT_EQ(answer["runtimeDetails"]["runtimeVersion"], "0.171.0");
  EXPECT_EQ(answer["accountAuthenticated"], false);
  EXPECT_EQ(answer["missing"], Json::array({"Sign in to Codex with a ChatGPT account."}));
  EXPECT_EQ(answer["status"], "needsConfiguration");
}

TEST_F(RealCodex, ExecAcceptsTheArgumentsAndWantsAPrompt) {
  test::write_file(home_.root() / "schema.json", "{\"type\":\"object\"}");
  // The empty prompt makes the tool stop on its own after it has taken the arguments, so the run
  // needs neither an account nor a model. An argument it did not know would give a different
  // message.
  auto out = run_codex_exec(CodexRuntime::standard(), home_.root() / ".local/bin/codex", home_.root(),
                            home_.root() / "schema.json", home_.root() / "output.json", "", std::chrono::seconds{120});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Codex runtime exited with exit status: 1. ")) << out.error();
  // The tool's own words follow the exit status, taken from standard error first and cut to a
  // length limit.
  EXPECT_NE(out.error().find("No prompt provided via stdin."), std::string::npos) << out.error();
}

}  // namespace
}  // namespace bv
