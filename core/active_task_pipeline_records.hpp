/*
 * Gathers git, scan, queue and policy facts into three flat snapshots for display. The first two
 * describe the same task and share its identity fields and their lists of blockers and warnings;
 * the third describes one queued action and has a single blocked reason. Nothing is computed here:
 * flags such as can_queue are stored as given, and the code that fills a record must make them
 * agree with the rest. The flags start false, so one left unset withholds permission instead of
 * granting it.
 */
#pragma once
// The results the active-task pipeline builds afresh on every call and never stores: the change
// summary before a commit, the push preflight before a push, and the execution preview of each
// queued action. Written to the page with their keys in declared order, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/action_records.hpp"
#include "core/codec.hpp"
#include "core/git_records.hpp"
#include "core/scan_records.hpp"

namespace bv {

// What changed in the task's workspace, which validation commands it offers, the suggested
// commit message, and what stands before a commit.
struct ActiveTaskChangeSummary {
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  // The branch the workspace is on, beside branch_name, the task's own. An empty optional compares
  // unequal to any string, so a plain comparison of the two treats none as a mismatch.
  std::optional<std::string> current_branch;
  std::string expected_repository;
  // None when no repository could be named for the remote; like the current branch, it then fails
  // a comparison with expected_repository.
  std::optional<std::string> remote_repository;
  bool working_tree_clean = false;
  // An empty list is written as an empty array, not null, so a reader can loop over it without a
  // check.
  std::vector<GitChangedFileSummary> changed_files;
  std::vector<ProjectCommand> validation_commands;
  std::string commit_message;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskChangeSummary";
  // The names in the "current" and "remote" entries are the only ones that may be null. A new
  // member goes in both the struct and this list, at the place where its key should appear in the
  // output.
  static constexpr auto fields() {
    using T = ActiveTaskChangeSummary;
    return std::tuple{req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
                      opt("currentBranch", &T::current_branch),
                      req("expectedRepository", &T::expected_repository),
                      opt("remoteRepository", &T::remote_repository),
                      req("workingTreeClean", &T::working_tree_clean),
                      req("changedFiles", &T::changed_files),
                      req("validationCommands", &T::validation_commands),
                      req("commitMessage", &T::commit_message),
                      req("blockers", &T::blockers),
                      req("warnings", &T::warnings),
                      req("generatedAt", &T::generated_at)};
  }
  // The comparison includes generated_at, so two summaries with the same content built at
  // different times are unequal.
  bool operator==(const ActiveTaskChangeSummary&) const = default;
};

// Whether the task branch can be pushed to origin, judged from local refs only (no fetch).
struct ActiveTaskPushPreflight {
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  std::string base_branch;
  std::optional<std::string> current_branch;
  std::string expected_repository;
  std::optional<std::string> remote_repository;
  std::optional<std::string> remote_url;
  // Separate from remote_branch_exists, because in git a branch can exist on the remote while the
  // local one has no upstream set.
  std::optional<std::string> upstream;
  bool remote_branch_exists = false;
  bool working_tree_clean = false;
  // Both counts are unsigned, so compare them instead of subtracting: 1 ahead and 3 behind would
  // wrap to a huge number, not -2. Both above zero means the two branches have diverged.
  std::uint64_t ahead_count = 0;
  std::uint64_t behind_count = 0;
  bool has_local_commits = false;
  // Not derived from blockers by the struct, so code that adds a blocker afterwards must also
  // clear this flag.
  bool can_queue = false;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
  std::uint64_t checked_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskPushPreflight";
  // The time key is "checkedAt" here, while the other two records in this header use
  // "generatedAt".
  static constexpr auto fields() {
    using T = ActiveTaskPushPreflight;
    return std::tuple{req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
                      req("baseBranch", &T::base_branch),
                      opt("currentBranch", &T::current_branch),
                      req("expectedRepository", &T::expected_repository),
                      opt("remoteRepository", &T::remote_repository),
                      opt("remoteUrl", &T::remote_url),
                      opt("upstream", &T::upstream),
                      req("remoteBranchExists", &T::remote_branch_exists),
                      req("workingTreeClean", &T::working_tree_clean),
                      req("aheadCount", &T::ahead_count),
                      req("behindCount", &T::behind_count),
                      req("hasLocalCommits", &T::has_local_commits),
                      req("canQueue", &T::can_queue),
                      req("blockers", &T::blockers),
                      req("warnings", &T::warnings),
                      req("checkedAt", &T::checked_at)};
  }
  bool operator==(const ActiveTaskPushPreflight&) const = default;
};

// What approving or running one queued action would do, and what stands in its way.
struct ExecutionPreview {
  std::string action_id;
  std::string plan_id;
  std::string workspace_id;
  // The values from here to policy_mode are only starting points. Copy the real ones from the
  // action, its queue item and the policy, or the preview shows a pending, low-risk, read-only
  // action under a dry-run policy.
  ActionKind action_kind = ActionKind::readOnly;
  ActionRisk risk = ActionRisk::low;
  ActionQueueStatus queue_status = ActionQueueStatus::pending;
  ExecutionPolicyMode policy_mode = ExecutionPolicyMode::dryRunOnly;
  bool dry_run_available = false;
  // Allowed and available are two separate answers, so a reader should not infer one from the
  // other.
  bool local_execution_allowed = false;
  bool local_execution_available = false;
  bool workspace_trusted = false;
  // Starts at 0 and not at kDefaultLocalCommandTimeoutSecs, so a preview that is not given the
  // policy's value shows 0 seconds instead of 120.
  std::uint64_t local_command_timeout_secs = 0;
  // None means that no reason was recorded; the key is then written as null, not as an empty
  // string.
  std::optional<std::string> blocked_reason;
  std::vector<std::string> preview_lines;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ExecutionPreview";
  // The enums are written by name through their own enum_names, so a renamed enumerator text
  // changes this output too.
  static constexpr auto fields() {
    using T = ExecutionPreview;
    return std::tuple{req("actionId", &T::action_id),
                      req("planId", &T::plan_id),
                      req("workspaceId", &T::workspace_id),
                      req("actionKind", &T::action_kind),
                      req("risk", &T::risk),
                      req("queueStatus", &T::queue_status),
                      req("policyMode", &T::policy_mode),
                      req("dryRunAvailable", &T::dry_run_available),
                      req("localExecutionAllowed", &T::local_execution_allowed),
                      req("localExecutionAvailable", &T::local_execution_available),
                      req("workspaceTrusted", &T::workspace_trusted),
                      req("localCommandTimeoutSecs", &T::local_command_timeout_secs),
                      opt("blockedReason", &T::blocked_reason),
                      req("previewLines", &T::preview_lines),
                      req("generatedAt", &T::generated_at)};
  }
  bool operator==(const ExecutionPreview&) const = default;
};

// The codecs of the records above are compiled once, in active_task_pipeline_records.cpp.
extern template struct codec::RecordCodec<ActiveTaskChangeSummary>;
// Including action_records.hpp does not cover these codecs; each of the three needs its own
// definition in this header's .cpp file, or users of it fail to link.
extern template struct codec::RecordCodec<ActiveTaskPushPreflight>;
extern template struct codec::RecordCodec<ExecutionPreview>;

}  // namespace bv
