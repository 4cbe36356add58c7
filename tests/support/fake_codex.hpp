#pragma once
// The fake Codex tool (brimvale-fake-codex, from tests/fakes/codex_main.cpp) installed for one test: copied to
// {home}/.local/bin/codex, with CODEX_HOME set to a folder of its own that holds its script
// ("fake-codex.json") and its call log ("fake-codex.log"). Everything is put back with the object.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/git_sandbox.hpp"

namespace bv::test {

class FakeCodex {
 public:
  // `home` is the temporary HOME of the test.
  explicit FakeCodex(const std::filesystem::path& home);

  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& codex_home() const { return codex_home_; }

  // Replaces the script; the next call of the fake reads it.
  void script(const nlohmann::ordered_json& value) const;
  // A script that answers --version with "codex-cli 0.46.0" and reports a ChatGPT sign-in, plus
  // the given "exec" part.
  void signed_in(const nlohmann::ordered_json& exec = nlohmann::ordered_json::object()) const;
  // One entry per call: {"argv", "cwd", "stdin"}.
  std::vector<nlohmann::ordered_json> calls() const;
  // The calls whose arguments include "exec".
  std::vector<nlohmann::ordered_json> exec_calls() const;
  void clear_log() const;

 private:
  std::filesystem::path executable_;
  std::filesystem::path codex_home_;
  ScopedEnv env_;
};

// The built fake, for tests that place it elsewhere.
std::filesystem::path fake_codex_source();

// Whether a Codex tool is installed in one of the system locations the application looks in
// after the home folder's: tests of a machine without the tool then cannot run there.
bool system_codex_present();

}  // namespace bv::test
