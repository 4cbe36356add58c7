#pragma once
// Helpers for the automation unit tests only: file creation and running the real `git` (isolated
// from the user's configuration) as a cross-check.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/process.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::testing {

namespace fs = std::filesystem;

using bv::test::TempDir;

// Writes `content` to root/rel, creating the folders on the way.
inline void write_file(const fs::path& root, std::string_view rel, std::string_view content = "") {
  fs::path p = root / fs::path(std::string(rel));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline void make_dir(const fs::path& root, std::string_view rel) {
  fs::create_directories(root / fs::path(std::string(rel)));
}

struct GitOutput {
  int exit_code = -1;
  std::string out;
};

// Runs `git` with `args`, feeding `input` on standard input. The child sees `home` as its home,
// ~/.gitconfig as its only configuration file, and no system configuration.
inline std::optional<GitOutput> run_git(const std::vector<std::string>& args, const fs::path& home,
                                        std::string_view input = "") {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-c", "core.fsmonitor=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.environment = std::vector<std::string>{"HOME=" + home.string(),
                                              "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                              "GIT_CONFIG_NOSYSTEM=1",
                                              "GIT_CONFIG_GLOBAL=" + (home / ".gitconfig").string(),
                                              "GIT_TERMINAL_PROMPT=0",
                                              "GIT_OPTIONAL_LOCKS=0",
                                              "LC_ALL=C"};
  if (const char* path = std::getenv("PATH"))
    spec.environment->push_back(std::string("PATH=") + path);
  spec.stdin_data = std::string(input);
  auto result = run_process(spec);
  if (!result || !result->exit_code) return std::nullopt;
  return GitOutput{*result->exit_code, std::move(result->stdout_text)};
}

}  // namespace bv::testing
