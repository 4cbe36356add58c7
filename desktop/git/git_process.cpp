/*
 * Adapts the application's git runner to this folder's own result types and turns git's raw output
 * into text or fields. A non-zero exit is still a result here, and callers judge the code; only a
 * run that could not be started, watched or finished in time becomes an error.
 */
#include "desktop/git/git_process.hpp"

#include "automation/git_runner.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace bv::git_detail {

std::string decode(const std::string& bytes) { return json::lossy_utf8(bytes); }

// The fields are views into the given text, which must outlive them. "a\0\0b" gives "a", "" and
// "b".
std::vector<std::string_view> split_nul(std::string_view out) {
  std::vector<std::string_view> fields;
  while (!out.empty()) {
    const size_t end = out.find('\0');
    fields.push_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return fields;
}

std::expected<GitRun, GitRunError> run_git(const std::optional<std::filesystem::path>& root,
                                           std::vector<std::string> args, std::optional<std::string> stdin_data,
                                           std::chrono::milliseconds timeout) {
  // The arguments are not moved, because the timeout message below still needs them.
  auto result = run_git_call({.workspace = root, .args = args, .stdin_data = std::move(stdin_data), .timeout = timeout});
  if (!result) {
    return std::unexpected(
        GitRunError{result.error().kind != ProcessErrorKind::start, os_error_text(result.error().code)});
  }
  if (result->timed_out) return std::unexpected(GitRunError{true, git_timeout_text(args, timeout)});
  GitRun run;
  run.exit_code = result->exit_code;
  run.stdout_bytes = std::move(result->stdout_text);
  run.stderr_bytes = std::move(result->stderr_text);
  run.stdin_write_failed = result->stdin_write_failed;
  run.stdin_error = std::move(result->stdin_error);
  run.stopped = result->stopped;
  run.not_started = result->not_started;
  return run;
}

}  // namespace bv::git_detail
