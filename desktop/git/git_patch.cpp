#include "desktop/git/git_patch.hpp"

#include <chrono>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_process.hpp"
#include "desktop/git/git_steps.hpp"

namespace bv {

namespace {

const std::vector<std::string> kCheckArgs{"apply", "--check", "--whitespace=nowarn", "-"};
const std::vector<std::string> kApplyArgs{"apply", "--whitespace=nowarn", "-"};

constexpr size_t kDetailChars = 600;

// `first`, then a line feed and the trimmed `rest` when that is not blank.
std::string lead_with(std::string_view first, std::string_view rest) {
  std::string_view tail = trim(rest);
  if (tail.empty()) return std::string(first);
  return fmt("{}\n{}", first, tail);
}

}  // namespace

std::expected<GitCommandOutput, std::string> run_git_apply_command(const GitPath& root,
                                                                   const std::vector<std::string>& arguments,
                                                                   std::string_view patch) {
  auto start = std::chrono::steady_clock::now();
  auto run = git_detail::run_git(root, arguments, std::string(patch), git_detail::kNoGitTimeout);
  if (!run) {
    if (run.error().started) return std::unexpected(fmt("failed to wait for git apply: {}", run.error().cause));
    return std::unexpected(fmt("failed to start git apply: {}", run.error().cause));
  }
  GitCommandOutput out;
  out.stdout_text = git_detail::decode(run->stdout_bytes);
  out.stderr_text = git_detail::decode(run->stderr_bytes);
  out.exit_code = run->exit_code ? std::optional<std::int32_t>(*run->exit_code) : std::nullopt;
  if (run->stdin_write_failed) {
    std::string reason = run->stdin_error.empty() ? std::string("failed to pass patch to git apply: the patch was not read whole")
                                                  : fmt("failed to pass patch to git apply: {}", run->stdin_error);
    out.stderr_text = lead_with(reason, out.stderr_text);
    // git may have seen only part of the patch: never let that count as a clean check or apply.
    if (out.exit_code == 0) out.exit_code = 1;
  }
  out.duration_ms = elapsed_ms(start);
  return out;
}

std::expected<GitCommandOutput, std::string> run_git_apply_patch(const GitPath& root, std::string_view patch) {
  auto start = std::chrono::steady_clock::now();
  auto check = BV_TRY(run_git_apply_command(root, kCheckArgs, patch));
  if (check.exit_code != 0) {
    GitCommandOutput out = check;
    out.stderr_text = lead_with("git apply --check rejected the patch.", check.stderr_text);
    out.duration_ms = elapsed_ms(start);
    return out;
  }
  auto apply = BV_TRY(run_git_apply_command(root, kApplyArgs, patch));
  GitCommandOutput out = apply;
  out.duration_ms = elapsed_ms(start);
  return out;
}

std::string patch_execution_stdout(const std::vector<std::string>& file_paths, const GitCommandOutput& output,
                                   bool failed) {
  if (failed || !trim(output.stdout_text).empty()) return output.stdout_text;
  std::string out = "Applied files:\n";
  for (size_t i = 0; i < file_paths.size(); ++i) {
    if (i > 0) out += '\n';
    out += file_paths[i];
  }
  return out;
}

std::string patch_execution_summary(std::int32_t issue_number, std::size_t file_count, const GitCommandOutput& output,
                                    bool failed) {
  if (failed) {
    return fmt("Patch preview for issue #{} failed validation or application in {} ms.", issue_number,
               output.duration_ms);
  }
  return fmt("Applied patch preview for issue #{} to {} file{} in {} ms.", issue_number, file_count,
             file_count == 1 ? "" : "s", output.duration_ms);
}

std::string patch_apply_failure_detail(const GitCommandOutput& output) {
  if (auto err = trim(output.stderr_text); !err.empty()) return truncate_chars(err, kDetailChars);
  if (auto out = trim(output.stdout_text); !out.empty()) return truncate_chars(out, kDetailChars);
  if (output.exit_code) return fmt("git apply exited with code {}", *output.exit_code);
  return "git apply did not return an exit code";
}

bool is_patch_preview_action(const ActionQueueItem& item) {
  if (item.action.kind != ActionKind::fileWrite) return false;
  return lowercase_text(item.action.title).find("patch preview") != std::string::npos;
}

}  // namespace bv
