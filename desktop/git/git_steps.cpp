#include "desktop/git/git_steps.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_process.hpp"
#include "desktop/git/workspace_repository.hpp"

namespace bv {

using git_detail::decode;
using git_detail::run_git;

namespace {

// A commit that names its paths is built in a temporary index beside the index,
// "next-index-{pid}.lock" in the git folder, which git removes as it ends, on SIGTERM too. A git
// killed outright (SIGKILL) after it has put the new index in place and before it removes the
// temporary one leaves that behind for good, and a later commit whose git has the same pid fails
// on it. Before a commit (under the working copy's lock, so no commit of ours runs there) those
// of gits no longer running are removed; one of a running process stays.
void remove_dead_gits_temporary_indexes(const std::filesystem::path& root) {
  auto repository = find_workspace_repository(root);
  if (!repository || !repository->git_dir) return;
  std::error_code ec;
  std::vector<std::filesystem::path> dead;
  for (std::filesystem::directory_iterator it(*repository->git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view prefix = "next-index-", suffix = ".lock";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    long pid = 0;
    auto [at, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (parsed != std::errc() || at != digits.data() + digits.size() || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(it->path());
  }
  for (const auto& path : dead) std::filesystem::remove(path, ec);
}

// The text without trailing Unicode white space.
std::string_view trim_end(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  return text.substr(0, static_cast<size_t>(t.data() - text.data()) + t.size());
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::optional<std::int32_t> exit_code_of(const git_detail::GitRun& run) {
  if (!run.exit_code) return std::nullopt;
  return static_cast<std::int32_t>(*run.exit_code);
}

// The old names of the renames staged in the index whose new name is one of `paths`. A status
// that cannot be read gives none (the commit then reports its own failure, if any).
std::vector<std::string> staged_rename_sources(const GitPath& root, const std::vector<std::string>& paths) {
  std::vector<std::string> sources;
  auto status = run_git(root, {"status", "--porcelain=v1", "-z", "--untracked-files=no"});
  if (!status || !status->succeeded()) return sources;
  const std::string& text = status->stdout_bytes;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\0', i);
    if (end == std::string::npos) end = text.size();
    std::string_view record(text.data() + i, end - i);
    i = end + 1;
    if (record.size() < 4 || !(record[0] == 'R' || record[0] == 'C' || record[1] == 'R' || record[1] == 'C')) continue;
    size_t source_end = text.find('\0', i);
    if (source_end == std::string::npos) source_end = text.size();
    std::string source = text.substr(i, source_end - i);
    i = source_end + 1;
    if (record[0] != 'R') continue;
    std::string_view target = record.substr(3);
    for (const auto& p : paths) {
      if (p == target) {
        sources.push_back(source);
        break;
      }
    }
  }
  return sources;
}

std::expected<GitCommandOutput, std::string> run_switch_branch(const GitPath& root,
                                                               const GitOperationInvocation& operation) {
  GitBranchCommandRunner runner;
  auto fetched = BV_TRY(runner.run(root, {"fetch", "origin"}));
  if (!fetched) return runner.finish();
  BV_TRY(runner.run(root, {"switch", operation.target_branch}));
  return runner.finish();
}

std::expected<GitCommandOutput, std::string> run_create_branch(const GitPath& root,
                                                               const GitOperationInvocation& operation) {
  const std::string& base = operation.base_branch;
  const std::string remote_base = fmt("origin/{}", base);
  const std::string remote_ref = fmt("refs/remotes/origin/{}", base);
  GitBranchCommandRunner runner;

  auto fetched = BV_TRY(runner.run(root, {"fetch", "origin"}));
  if (!fetched) return runner.finish();

  // Each query between the commands is judged only once it is known that no stop came before its
  // answer: a stopped query answers falsely (an error, or "absent").
  auto remote_exists = git_ref_exists(root, remote_ref);
  if (runner.stop_requested()) return runner.finish();
  if (!BV_TRY(std::move(remote_exists))) {
    runner.fail(fmt("origin/{} was not found after fetching origin. Check the configured base branch.", base));
    return runner.finish();
  }

  auto local_exists = git_local_branch_exists(root, base);
  if (runner.stop_requested()) return runner.finish();
  const bool local = BV_TRY(std::move(local_exists));
  auto switched = BV_TRY(local ? runner.run(root, {"switch", base})
                               : runner.run(root, {"switch", "--track", "--create", base, remote_base}));
  if (!switched) return runner.finish();

  auto ahead_behind = git_ahead_behind(root, remote_ref, base);
  if (runner.stop_requested()) return runner.finish();
  auto counts = BV_TRY(std::move(ahead_behind));
  if (counts.right_only > 0) {
    runner.fail(fmt("Local {} is ahead of origin/{} by {} commit{}. Brimvale will not create a task branch from "
                    "unpublished base commits.",
                    base, base, counts.right_only, plural(counts.right_only)));
    return runner.finish();
  }

  auto merged = BV_TRY(runner.run(root, {"merge", "--ff-only", remote_base}));
  if (!merged) return runner.finish();

  BV_TRY(runner.run(root, {"switch", "--create", operation.target_branch, base}));
  return runner.finish();
}

}  // namespace

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

GitBranchCommandRunner::GitBranchCommandRunner() : start_(std::chrono::steady_clock::now()) {}

std::expected<bool, std::string> GitBranchCommandRunner::run(const GitPath& root,
                                                             const std::vector<std::string>& args) {
  std::string line = fmt("$ git {}\n", joined(args));
  if (!stdout_.empty()) stdout_ += '\n';
  stdout_ += line;
  // Branch steps fetch from the remote and may run the user's hooks: no time limit.
  auto run = run_git(root, args, std::nullopt, git_detail::kNoGitTimeout);
  if (!run) return std::unexpected(fmt("failed to run Git branch operation: {}", run.error().cause));
  std::string out = decode(run->stdout_bytes);
  if (!trim(out).empty()) {
    stdout_ += trim_end(out);
    stdout_ += '\n';
  }
  std::string err = decode(run->stderr_bytes);
  if (!trim(err).empty()) {
    if (!stderr_.empty()) stderr_ += '\n';
    stderr_ += line;
    stderr_ += trim_end(err);
    stderr_ += '\n';
  }
  exit_code_ = exit_code_of(*run);
  stopped_ = stopped_ || run->stopped;
  started_ = started_ || !run->not_started;
  return run->succeeded() && !run->stopped;
}

bool GitBranchCommandRunner::stop_requested() {
  if (GitStopScope::current().stop_requested()) stopped_ = true;
  return stopped_;
}

void GitBranchCommandRunner::fail(const std::string& message) {
  if (!stderr_.empty()) stderr_ += '\n';
  stderr_ += message;
  stderr_ += '\n';
  exit_code_ = 1;
}

GitCommandOutput GitBranchCommandRunner::finish() const {
  return GitCommandOutput{stdout_, stderr_, exit_code_, elapsed_ms(start_), stopped_, stopped_ && !started_};
}

std::expected<GitCommandOutput, std::string> run_git_branch_operation(const GitPath& root,
                                                                      const GitOperationInvocation& operation) {
  switch (operation.kind) {
    case GitOperationKind::createBranch:
      return run_create_branch(root, operation);
    case GitOperationKind::switchBranch:
      return run_switch_branch(root, operation);
    case GitOperationKind::commit:
      return run_git_commit_operation(root, operation);
    case GitOperationKind::push:
      return run_git_push_operation(root, operation);
  }
  return std::unexpected("unknown Git operation");
}

std::expected<GitCommandOutput, std::string> run_git_commit_operation(const GitPath& root,
                                                                      const GitOperationInvocation& operation) {
  auto start = std::chrono::steady_clock::now();
  // Without paths, `commit --` would take whatever happens to be staged.
  if (operation.file_paths.empty()) return std::unexpected("Git commit action requires at least one changed file path");
  // Paths are literal (a file named "*" or ":/" stands only for itself), and the commit names
  // them again so that nothing else that happens to be staged goes into it.
  //
  // Only paths present in the working tree are staged: a file already removed with `git rm` is
  // in neither the working tree nor the index, and `git add` would refuse the whole list for it.
  // The commit below names every path, which records such a removal (and a file merely deleted
  // from disk) from HEAD, and still fails on a path that git knows nowhere.
  std::vector<std::string> add_args{"--literal-pathspecs", "add", "--"};
  std::error_code ec;
  const bool root_present = std::filesystem::is_directory(root, ec);
  for (const auto& path : operation.file_paths) {
    if (!root_present || std::filesystem::symlink_status(root / path, ec).type() != std::filesystem::file_type::not_found)
      add_args.push_back(path);
  }
  git_detail::GitRun add;
  const bool staged = add_args.size() > 3;
  if (staged) {
    auto added = run_git(root, add_args, std::nullopt, git_detail::kNoGitTimeout);
    if (!added) return std::unexpected(fmt("failed to stage files for Git commit: {}", added.error().cause));
    if (!added->succeeded() || added->stopped) {
      return GitCommandOutput{decode(added->stdout_bytes), decode(added->stderr_bytes), exit_code_of(*added),
                              elapsed_ms(start), added->stopped, added->not_started};
    }
    add = std::move(*added);
  }
  if (!operation.commit_message) return std::unexpected("commit message is required for Git commit actions");

  std::vector<std::string> commit_args{"--literal-pathspecs", "commit", "-m", *operation.commit_message, "--"};
  commit_args.insert(commit_args.end(), operation.file_paths.begin(), operation.file_paths.end());
  // A staged rename is listed under its new name only; its old name goes with it, or the commit
  // would keep both names.
  for (auto& source : staged_rename_sources(root, operation.file_paths)) commit_args.push_back(std::move(source));
  remove_dead_gits_temporary_indexes(root);
  auto commit = run_git(root, commit_args, std::nullopt, git_detail::kNoGitTimeout);
  if (!commit) return std::unexpected(fmt("failed to run Git commit: {}", commit.error().cause));
  // Nothing of the step ran when the commit did not start and no paths were staged before it.
  return GitCommandOutput{decode(add.stdout_bytes) + decode(commit->stdout_bytes),
                          decode(add.stderr_bytes) + decode(commit->stderr_bytes), exit_code_of(*commit),
                          elapsed_ms(start), commit->stopped, commit->not_started && !staged};
}

std::expected<GitCommandOutput, std::string> run_git_push_operation(const GitPath& root,
                                                                    const GitOperationInvocation& operation) {
  auto start = std::chrono::steady_clock::now();
  auto push = run_git(root, {"push", "-u", "origin", fmt("HEAD:refs/heads/{}", operation.target_branch)},
                      std::nullopt, git_detail::kNoGitTimeout);
  if (!push) return std::unexpected(fmt("failed to run Git push: {}", push.error().cause));
  return GitCommandOutput{decode(push->stdout_bytes), decode(push->stderr_bytes), exit_code_of(*push),
                          elapsed_ms(start), push->stopped, push->not_started};
}

std::string git_branch_execution_summary(const GitOperationInvocation& operation, const GitCommandOutput& output,
                                         ExecutionStatus status) {
  std::string code = output.exit_code ? fmt("{}", *output.exit_code) : std::string("none");
  std::string_view word = status == ExecutionStatus::completed ? "completed"
                          : status == ExecutionStatus::failed  ? "failed"
                                                               : "timed out";
  if (operation.kind == GitOperationKind::commit) {
    return fmt("Git commit on branch {} finished as {} in {} ms with exit code {}.", operation.target_branch, word,
               output.duration_ms, code);
  }
  std::string_view label = operation.kind == GitOperationKind::createBranch   ? "create branch"
                           : operation.kind == GitOperationKind::switchBranch ? "switch branch"
                                                                              : "push branch";
  return fmt("Git {} for branch {} finished as {} in {} ms with exit code {}.", label, operation.target_branch, word,
             output.duration_ms, code);
}

}  // namespace bv
