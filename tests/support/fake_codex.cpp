/*
 * Installs the fake tool under a test's home and talks to it through two files in its CODEX_HOME:
 * a JSON script written here and a log read back, one JSON value per line.
 */
#include "tests/support/fake_codex.hpp"

#include <fstream>
#include <sstream>

#include "tests/support/temp_home.hpp"

namespace bv::test {

namespace fs = std::filesystem;

fs::path fake_codex_source() { return fs::path(BRIMVALE_BINARY_DIR) / "bin" / "brimvale-fake-codex"; }

bool system_codex_present() {
  std::error_code ec;
  return fs::exists("/usr/local/bin/codex", ec) || fs::exists("/usr/bin/codex", ec);
}

FakeCodex::FakeCodex(const fs::path& home)
    : executable_(home / ".local" / "bin" / "codex"),
      codex_home_(home / "codex-home"),
      env_("CODEX_HOME", (home / "codex-home").string()) {
  fs::create_directories(executable_.parent_path());
  fs::create_directories(codex_home_);
  // The folders must exist before this copy; an executable left there earlier is replaced.
  fs::copy_file(fake_codex_source(), executable_, fs::copy_options::overwrite_existing);
  fs::permissions(executable_, fs::perms::owner_all, fs::perm_options::add);
}

void FakeCodex::script(const nlohmann::ordered_json& value) const { write_file(codex_home_ / "fake-codex.json", value.dump()); }

void FakeCodex::signed_in(const nlohmann::ordered_json& exec) const {
  script({{"version", {{"stdout", "codex-cli 0.46.0\n"}}},
          {"loginStatus", {{"stdout", "Logged in using ChatGPT\n"}}},
          {"exec", exec}});
}

// A log that does not exist yet gives an empty list, while a line that is not valid JSON makes
// parse throw.
std::vector<nlohmann::ordered_json> FakeCodex::calls() const {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(codex_home_ / "fake-codex.log");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::ordered_json::parse(line));
  return out;
}

std::vector<nlohmann::ordered_json> FakeCodex::exec_calls() const {
  std::vector<nlohmann::ordered_json> out;
  for (auto& call : calls()) {
    for (const auto& a : call["argv"])
      if (a.is_string() && a.get_ref<const std::string&>() == "exec") {
        out.push_back(call);
        // Stops at the first match, so a call with "exec" twice in its arguments is still listed
        // once.
        break;
      }
  }
  return out;
}

void FakeCodex::clear_log() const {
  // The error code keeps remove from throwing.
  std::error_code ec;
  fs::remove(codex_home_ / "fake-codex.log", ec);
}

}  // namespace bv::test
