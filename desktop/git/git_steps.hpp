#pragma once
// The runners of approved Git steps: preparing the task branch (create or switch), committing
// the chosen files, pushing the task branch to `origin`. A step that ran and failed is a normal
// result (its exit code says so); only a git that cannot be started, a failing query during
// branch preparation or a commit without a message is an error text.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.hpp"
#include "core/git_records.hpp"
#include "desktop/git/git_queries.hpp"

namespace bv {

// Records one branch preparation as a readable transcript: every command line as "$ git ...",
// followed by what it printed.
class GitBranchCommandRunner {
 public:
  GitBranchCommandRunner();
  // Runs one git command; true when it exited with code 0. The error ends the whole step.
  std::expected<bool, std::string> run(const GitPath& root, const std::vector<std::string>& args);
  // A check of the runner failed: the message ends the stderr transcript, the exit code is 1.
  void fail(const std::string& message);
  // Whether the window's closing has come (the thread's `GitStopScope`); the step then ends as
  // stopped. Asked after each query between the commands, before its answer is judged: a query
  // that the closing stopped answers falsely (a failure, or "absent").
  bool stop_requested();
  GitCommandOutput finish() const;

 private:
  std::string stdout_;
  std::string stderr_;
  std::optional<std::int32_t> exit_code_ = 0;
  bool stopped_ = false;
  bool started_ = false;  // a command of the step started
  std::chrono::steady_clock::time_point start_;
};

// Runs any normalised Git step (commit and push through their own runners).
std::expected<GitCommandOutput, std::string> run_git_branch_operation(const GitPath& root,
                                                                      const GitOperationInvocation& operation);
// Stages exactly the step's paths and commits only them.
std::expected<GitCommandOutput, std::string> run_git_commit_operation(const GitPath& root,
                                                                      const GitOperationInvocation& operation);
// Pushes HEAD to the target branch on `origin`, setting it as upstream.
std::expected<GitCommandOutput, std::string> run_git_push_operation(const GitPath& root,
                                                                    const GitOperationInvocation& operation);

std::string git_branch_execution_summary(const GitOperationInvocation& operation, const GitCommandOutput& output,
                                         ExecutionStatus status);

// Whole milliseconds since `start` on the monotonic clock, saturating.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace bv
