#pragma once
// The records of local Git work: one structured Git step, one changed file of a working copy,
// the branch preflight and the outcome of one Git step.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/enums.hpp"

namespace bv {

// One Git step carried by a queued action and by its execution record.
struct GitOperationInvocation {
  GitOperationKind kind{};
  std::string target_branch;
  std::string base_branch;
  std::string expected_repository;
  std::optional<std::string> commit_message;
  std::vector<std::string> file_paths;

  static constexpr std::string_view record_name = "GitOperationInvocation";
  static constexpr auto fields() {
    using T = GitOperationInvocation;
    return std::tuple{req("kind", &T::kind),
                      req("targetBranch", &T::target_branch),
                      req("baseBranch", &T::base_branch),
                      req("expectedRepository", &T::expected_repository),
                      opt("commitMessage", &T::commit_message),
                      def("filePaths", &T::file_paths)};
  }
  bool operator==(const GitOperationInvocation&) const = default;
};

// One file of the working copy that differs from HEAD or is untracked.
struct GitChangedFileSummary {
  std::string path;
  // "Untracked", "Added", "Deleted", "Renamed", "Copied", "Modified" or "Changed".
  std::string status;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;

  static constexpr std::string_view record_name = "GitChangedFileSummary";
  static constexpr auto fields() {
    using T = GitChangedFileSummary;
    return std::tuple{req("path", &T::path), req("status", &T::status), opt("additions", &T::additions),
                      opt("deletions", &T::deletions)};
  }
  bool operator==(const GitChangedFileSummary&) const = default;
};

// What preparing the task branch would do in a workspace, and what stands in its way.
struct GitBranchPreflightResult {
  std::string workspace_id;
  std::optional<std::string> current_branch;
  std::string target_branch;
  std::string base_branch;
  bool base_branch_exists = false;
  bool base_remote_exists = false;
  std::optional<std::uint64_t> base_ahead_count;
  std::optional<std::uint64_t> base_behind_count;
  bool target_branch_exists = false;
  bool working_tree_clean = false;
  std::optional<std::string> remote_url;
  std::optional<std::string> remote_repository;
  std::string expected_repository;
  // "createBranch", "switchBranch" or "none".
  std::string operation;
  bool can_queue = false;
  bool already_prepared = false;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
  std::uint64_t checked_at = 0;

  static constexpr std::string_view record_name = "GitBranchPreflightResult";
  static constexpr auto fields() {
    using T = GitBranchPreflightResult;
    return std::tuple{req("workspaceId", &T::workspace_id),
                      opt("currentBranch", &T::current_branch),
                      req("targetBranch", &T::target_branch),
                      req("baseBranch", &T::base_branch),
                      req("baseBranchExists", &T::base_branch_exists),
                      req("baseRemoteExists", &T::base_remote_exists),
                      opt("baseAheadCount", &T::base_ahead_count),
                      opt("baseBehindCount", &T::base_behind_count),
                      req("targetBranchExists", &T::target_branch_exists),
                      req("workingTreeClean", &T::working_tree_clean),
                      opt("remoteUrl", &T::remote_url),
                      opt("remoteRepository", &T::remote_repository),
                      req("expectedRepository", &T::expected_repository),
                      req("operation", &T::operation),
                      req("canQueue", &T::can_queue),
                      req("alreadyPrepared", &T::already_prepared),
                      req("blockers", &T::blockers),
                      req("warnings", &T::warnings),
                      req("checkedAt", &T::checked_at)};
  }
  bool operator==(const GitBranchPreflightResult&) const = default;
};

// The outcome of one Git step (in memory only; execution records copy its fields).
struct GitCommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  // The last git command's exit code, 1 after a failed check of a runner, none after a signal.
  std::optional<std::int32_t> exit_code;
  std::uint64_t duration_ms = 0;
  // True when the window's closing stopped a git command of the step (or kept it from starting).
  bool stopped = false;
  // True (with `stopped`) when the closing came before the step's first git command started:
  // nothing of the step ran.
  bool none_started = false;
  bool operator==(const GitCommandOutput&) const = default;
};

// The codecs of the records above are compiled once, in git_records.cpp.
extern template struct codec::RecordCodec<GitOperationInvocation>;
extern template struct codec::RecordCodec<GitChangedFileSummary>;
extern template struct codec::RecordCodec<GitBranchPreflightResult>;

}  // namespace bv
