#pragma once
// The artifacts drafted for the active task beyond its plans and proposals: patch previews, file
// context packs and pull request proposals, the task-workspace link, and the written-only
// results around them. The work plans and proposals they rest on are in
// core/active_task_plan_records.hpp.
//
// Each record is declared once and gets its reading and writing from the codec, as described at
// the top of core/active_task_plan_records.hpp.
// Artifact ids, stored lists, saves and getters live in desktop/active_task/records/.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/action_records.hpp"
#include "core/active_task_plan_records.hpp"
#include "core/codec.hpp"
#include "core/enums.hpp"
#include "core/format.hpp"
#include "core/git_records.hpp"

namespace bv {

// ---- patch preview --------------------------------------------------------------------------------

// One file's change within a patch: a unified diff that `git apply` accepts.
struct ActiveTaskPatchFileChange {
  std::string path;
  ActiveTaskPatchChangeType change_type = ActiveTaskPatchChangeType::modify;
  std::string summary;
  std::string unified_diff;
  ActionRisk risk = ActionRisk::low;

  static constexpr std::string_view record_name = "ActiveTaskPatchFileChange";
  static constexpr auto fields() {
    using T = ActiveTaskPatchFileChange;
    return std::tuple{req("path", &T::path), req("changeType", &T::change_type), req("summary", &T::summary),
                      req("unifiedDiff", &T::unified_diff), req("risk", &T::risk)};
  }
  bool operator==(const ActiveTaskPatchFileChange&) const = default;
};

// The exact patch before anything is written. One record serves both the task's patch preview
// (drafted from an implementation proposal) and the feedback-fix patch preview (drafted from an
// approved feedback fix proposal); the prefix of `id` tells them apart. Both are stored in
// "github-active-task-patch-previews.json".
struct ActiveTaskPatchPreview {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  std::string implementation_proposal_id;
  std::string implementation_action_id;
  std::string summary;
  std::vector<ActiveTaskPatchFileChange> files;
  std::vector<ActiveTaskWorkPlanCommand> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;
  ActiveTaskWorkPlanSource source = ActiveTaskWorkPlanSource::localHeuristic;
  std::optional<AiProviderId> ai_provider;
  std::optional<std::string> ai_model;
  std::optional<std::string> queued_action_id;
  std::optional<std::uint64_t> queued_at;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskPatchPreview";
  static constexpr auto fields() {
    using T = ActiveTaskPatchPreview;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
                      req("implementationProposalId", &T::implementation_proposal_id),
                      req("implementationActionId", &T::implementation_action_id),
                      req("summary", &T::summary),
                      req("files", &T::files),
                      req("validationCommands", &T::validation_commands),
                      req("risks", &T::risks),
                      req("blockers", &T::blockers),
                      def("source", &T::source),
                      def("aiProvider", &T::ai_provider),
                      def("aiModel", &T::ai_model),
                      def("queuedActionId", &T::queued_action_id),
                      def("queuedAt", &T::queued_at),
                      req("generatedAt", &T::generated_at)};
  }
  bool operator==(const ActiveTaskPatchPreview&) const = default;
};

// ---- file context pack ----------------------------------------------------------------------------

// One target file that was read: its size, lines, language label, summary and signals.
struct ActiveTaskFileContextEntry {
  std::string path;
  std::string reason;
  std::uint64_t byte_count = 0;
  std::uint64_t line_count = 0;
  std::optional<std::string> language;
  std::string summary;
  std::vector<std::string> signals;

  static constexpr std::string_view record_name = "ActiveTaskFileContextEntry";
  static constexpr auto fields() {
    using T = ActiveTaskFileContextEntry;
    return std::tuple{req("path", &T::path),          req("reason", &T::reason),
                      req("byteCount", &T::byte_count), req("lineCount", &T::line_count),
                      opt("language", &T::language),  req("summary", &T::summary),
                      req("signals", &T::signals)};
  }
  bool operator==(const ActiveTaskFileContextEntry&) const = default;
};

// A target that was left out, with the reason.
struct ActiveTaskFileContextSkipped {
  std::string path;
  std::string reason;

  static constexpr std::string_view record_name = "ActiveTaskFileContextSkipped";
  static constexpr auto fields() {
    using T = ActiveTaskFileContextSkipped;
    return std::tuple{req("path", &T::path), req("reason", &T::reason)};
  }
  bool operator==(const ActiveTaskFileContextSkipped&) const = default;
};

// The limits under which a pack was read. Sizes: messages name them "usize".
struct ActiveTaskFileContextLimits {
  Usize max_files;
  Usize max_bytes_per_file;
  Usize max_total_bytes;

  static constexpr std::string_view record_name = "ActiveTaskFileContextLimits";
  static constexpr auto fields() {
    using T = ActiveTaskFileContextLimits;
    return std::tuple{req("maxFiles", &T::max_files), req("maxBytesPerFile", &T::max_bytes_per_file),
                      req("maxTotalBytes", &T::max_total_bytes)};
  }
  bool operator==(const ActiveTaskFileContextLimits&) const = default;
};

// The bounded reading of the files a work plan targets, stored in
// "github-active-task-file-context-packs.json".
struct ActiveTaskFileContextPack {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::vector<ActiveTaskFileContextEntry> files;
  std::vector<ActiveTaskFileContextSkipped> skipped;
  ActiveTaskFileContextLimits limits;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskFileContextPack";
  static constexpr auto fields() {
    using T = ActiveTaskFileContextPack;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("files", &T::files),
                      req("skipped", &T::skipped),
                      req("limits", &T::limits),
                      req("generatedAt", &T::generated_at)};
  }
  bool operator==(const ActiveTaskFileContextPack&) const = default;
};

// A source file handed to the patch preview drafting with its whole text and the proposal's
// intent for it. Written only (into the prompt, as `to_json_value`); never stored.
struct PatchSourceFile {
  std::string path;
  bool exists = false;
  std::uint64_t byte_count = 0;
  std::uint64_t line_count = 0;
  std::optional<std::string> language;
  std::string proposal_intent;
  std::vector<std::string> expected_changes;
  std::string content;

  static constexpr std::string_view record_name = "PatchSourceFile";
  static constexpr auto fields() {
    using T = PatchSourceFile;
    return std::tuple{req("path", &T::path),
                      req("exists", &T::exists),
                      req("byteCount", &T::byte_count),
                      req("lineCount", &T::line_count),
                      opt("language", &T::language),
                      req("proposalIntent", &T::proposal_intent),
                      req("expectedChanges", &T::expected_changes),
                      req("content", &T::content)};
  }
  bool operator==(const PatchSourceFile&) const = default;
};

// ---- pull request proposal ------------------------------------------------------------------------

// The proposed pull request of the active task, stored in
// "github-active-task-pull-request-proposals.json". Only `draft` may be left out (true).
struct ActiveTaskPullRequestProposal {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  std::string base_branch;
  std::string title;
  std::string body;
  bool draft = true;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskPullRequestProposal";
  static constexpr auto fields() {
    using T = ActiveTaskPullRequestProposal;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
                      req("baseBranch", &T::base_branch),
                      req("title", &T::title),
                      req("body", &T::body),
                      def("draft", &T::draft),
                      req("blockers", &T::blockers),
                      req("warnings", &T::warnings),
                      req("generatedAt", &T::generated_at)};
  }
  bool operator==(const ActiveTaskPullRequestProposal&) const = default;
};

// ---- task workspace link --------------------------------------------------------------------------

// Which workspace the user linked to a claimed project item; one per user and project item, in
// "github-active-task-workspaces.json".
struct GitHubActiveTaskWorkspaceLink {
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string workspace_path;
  std::uint64_t linked_at = 0;

  static constexpr std::string_view record_name = "GitHubActiveTaskWorkspaceLink";
  static constexpr auto fields() {
    using T = GitHubActiveTaskWorkspaceLink;
    return std::tuple{req("userId", &T::user_id), req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id), req("workspacePath", &T::workspace_path),
                      req("linkedAt", &T::linked_at)};
  }
  bool operator==(const GitHubActiveTaskWorkspaceLink&) const = default;
};

// ---- branch queue result --------------------------------------------------------------------------

// "Queued branch preparation for {branch}. Approval is required before any Git operation runs."
inline std::string branch_queue_message(std::string_view target_branch) {
  return fmt("Queued branch preparation for {}. Approval is required before any Git operation runs.",
             target_branch);
}

// What queueing the task branch's preparation returns to the page (written only): the preflight
// it rested on, the plan holding the queued action, that action's id and `branch_queue_message`.
struct GitBranchQueueResult {
  GitBranchPreflightResult preflight;
  AutomationPlan plan;
  std::string queued_action_id;
  std::string message;

  static constexpr std::string_view record_name = "GitBranchQueueResult";
  static constexpr auto fields() {
    using T = GitBranchQueueResult;
    return std::tuple{req("preflight", &T::preflight), req("plan", &T::plan),
                      req("queuedActionId", &T::queued_action_id), req("message", &T::message)};
  }
  bool operator==(const GitBranchQueueResult&) const = default;
};

// The codecs of the records above are compiled once, in active_task_records.cpp.
extern template struct codec::RecordCodec<ActiveTaskPatchFileChange>;
extern template struct codec::RecordCodec<ActiveTaskPatchPreview>;
extern template struct codec::RecordCodec<ActiveTaskFileContextEntry>;
extern template struct codec::RecordCodec<ActiveTaskFileContextSkipped>;
extern template struct codec::RecordCodec<ActiveTaskFileContextLimits>;
extern template struct codec::RecordCodec<ActiveTaskFileContextPack>;
extern template struct codec::RecordCodec<PatchSourceFile>;
extern template struct codec::RecordCodec<ActiveTaskPullRequestProposal>;
extern template struct codec::RecordCodec<GitHubActiveTaskWorkspaceLink>;
extern template struct codec::RecordCodec<GitBranchQueueResult>;

}  // namespace bv
