#pragma once
// The artifacts drafted for the active task: work plans, feedback work plans, implementation and
// feedback fix proposals, patch previews, file context packs and pull request proposals, the
// task-workspace link, and the written-only results around them.
//
// Every record is declared once below and gets from the codec:
//  - reading from an object or from an array of its values in declared order (keys it does not
//    declare are skipped and dropped; a missing required key fails with "missing field `{}`");
//  - the compact form (`write_compact`, command results) and the pretty form (`write_pretty`,
//    each element of a list file), every key in declared order and a none value as null;
//  - `to_json_value`, the same keys sorted by their bytes, as drafting prompts embed records.
//
// Field kinds: `req` must be present; `opt` reads absent or null as none but must be present in
// the array form; `def` takes its default when absent and may end the array form early (for a
// std::optional the default is none and null is accepted; for `source` null is refused).
// Artifact ids, stored lists, saves and getters live in desktop/active_task/records/.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/action_records.hpp"
#include "core/codec.hpp"
#include "core/enums.hpp"
#include "core/format.hpp"
#include "core/git_records.hpp"

namespace bv {

// ---- work plan ------------------------------------------------------------------------------------

// A file that a plan says to read or change.
struct ActiveTaskWorkPlanFileTarget {
  std::string path;
  std::string reason;

  static constexpr std::string_view record_name = "ActiveTaskWorkPlanFileTarget";
  static constexpr auto fields() {
    using T = ActiveTaskWorkPlanFileTarget;
    return std::tuple{req("path", &T::path), req("reason", &T::reason)};
  }
  bool operator==(const ActiveTaskWorkPlanFileTarget&) const = default;
};

// One ordered step of a plan; `id` is a short kebab-case name unique within the plan.
struct ActiveTaskWorkPlanStep {
  std::string id;
  std::string title;
  std::string detail;
  WorkPlanTone tone = WorkPlanTone::neutral;

  static constexpr std::string_view record_name = "ActiveTaskWorkPlanStep";
  static constexpr auto fields() {
    using T = ActiveTaskWorkPlanStep;
    return std::tuple{req("id", &T::id), req("title", &T::title), req("detail", &T::detail), req("tone", &T::tone)};
  }
  bool operator==(const ActiveTaskWorkPlanStep&) const = default;
};

// A validation command: one of the scan's detected commands. `source` is where the scanner found
// it (for instance "package.json"), free text.
struct ActiveTaskWorkPlanCommand {
  std::string label;
  std::string command;
  ProjectCommandKind kind = ProjectCommandKind::other;
  std::string source;

  static constexpr std::string_view record_name = "ActiveTaskWorkPlanCommand";
  static constexpr auto fields() {
    using T = ActiveTaskWorkPlanCommand;
    return std::tuple{req("label", &T::label), req("command", &T::command), req("kind", &T::kind),
                      req("source", &T::source)};
  }
  bool operator==(const ActiveTaskWorkPlanCommand&) const = default;
};

// The first drafted artifact of the active task, stored in "github-active-task-work-plans.json".
struct ActiveTaskWorkPlan {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::optional<std::string> issue_url;
  std::optional<std::string> issue_body_summary;
  std::string objective;
  std::string context_summary;
  std::string branch_name;
  std::vector<ActiveTaskWorkPlanFileTarget> file_targets;
  std::vector<ActiveTaskWorkPlanStep> steps;
  std::vector<ActiveTaskWorkPlanCommand> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;
  ActiveTaskWorkPlanSource source = ActiveTaskWorkPlanSource::localHeuristic;
  std::optional<AiProviderId> ai_provider;
  std::optional<std::string> ai_model;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskWorkPlan";
  static constexpr auto fields() {
    using T = ActiveTaskWorkPlan;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      opt("issueUrl", &T::issue_url),
                      opt("issueBodySummary", &T::issue_body_summary),
                      req("objective", &T::objective),
                      req("contextSummary", &T::context_summary),
                      req("branchName", &T::branch_name),
                      req("fileTargets", &T::file_targets),
                      req("steps", &T::steps),
                      req("validationCommands", &T::validation_commands),
                      req("risks", &T::risks),
                      req("blockers", &T::blockers),
                      def("source", &T::source),
                      def("aiProvider", &T::ai_provider),
                      def("aiModel", &T::ai_model),
                      req("generatedAt", &T::generated_at)};
  }
  bool operator==(const ActiveTaskWorkPlan&) const = default;
};

// The optional `options` of a work-plan draft. Both keys read absent or null as none; the array
// form holds exactly the two values.
struct ActiveTaskWorkPlanDraftOptions {
  std::optional<ActiveTaskWorkPlanLens> lens;
  std::optional<std::string> seed;

  static constexpr std::string_view record_name = "ActiveTaskWorkPlanDraftOptions";
  static constexpr auto fields() {
    using T = ActiveTaskWorkPlanDraftOptions;
    return std::tuple{opt("lens", &T::lens), opt("seed", &T::seed)};
  }
  bool operator==(const ActiveTaskWorkPlanDraftOptions&) const = default;
};

// ---- feedback work plan ---------------------------------------------------------------------------

// One item of a pull request's feedback. The reader does not relate `kind` and `tone`; the
// feedback work plan draft gives each kind its `feedback_signal_tone`.
struct ActiveTaskFeedbackSignal {
  ActiveTaskFeedbackSignalKind kind = ActiveTaskFeedbackSignalKind::info;
  std::string title;
  std::string detail;
  WorkPlanTone tone = WorkPlanTone::neutral;
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::int32_t> line;

  static constexpr std::string_view record_name = "ActiveTaskFeedbackSignal";
  static constexpr auto fields() {
    using T = ActiveTaskFeedbackSignal;
    return std::tuple{req("kind", &T::kind), req("title", &T::title), req("detail", &T::detail),
                      req("tone", &T::tone), opt("url", &T::url),     opt("path", &T::path),
                      opt("line", &T::line)};
  }
  bool operator==(const ActiveTaskFeedbackSignal&) const = default;
};

// The plan built from a pull request's feedback, stored in
// "github-active-task-feedback-work-plans.json". Always built locally.
struct ActiveTaskFeedbackWorkPlan {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  std::int32_t pull_request_number = 0;
  std::string pull_request_url;
  std::string summary;
  std::vector<ActiveTaskFeedbackSignal> signals;
  std::vector<ActiveTaskWorkPlanFileTarget> file_targets;
  std::vector<ActiveTaskWorkPlanStep> steps;
  std::vector<ActiveTaskWorkPlanCommand> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;
  ActiveTaskWorkPlanSource source = ActiveTaskWorkPlanSource::localHeuristic;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskFeedbackWorkPlan";
  static constexpr auto fields() {
    using T = ActiveTaskFeedbackWorkPlan;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
                      req("pullRequestNumber", &T::pull_request_number),
                      req("pullRequestUrl", &T::pull_request_url),
                      req("summary", &T::summary),
                      req("signals", &T::signals),
                      req("fileTargets", &T::file_targets),
                      req("steps", &T::steps),
                      req("validationCommands", &T::validation_commands),
                      req("risks", &T::risks),
                      req("blockers", &T::blockers),
                      def("source", &T::source),
                      req("generatedAt", &T::generated_at)};
  }
  bool operator==(const ActiveTaskFeedbackWorkPlan&) const = default;
};

// ---- implementation and feedback fix proposals ------------------------------------------------------

// One file that a proposal will touch. `newFile` marks a file that does not exist yet.
struct ActiveTaskImplementationFileProposal {
  std::string path;
  std::string intent;
  std::vector<std::string> expected_changes;
  ActionRisk risk = ActionRisk::low;
  bool new_file = false;

  static constexpr std::string_view record_name = "ActiveTaskImplementationFileProposal";
  static constexpr auto fields() {
    using T = ActiveTaskImplementationFileProposal;
    return std::tuple{req("path", &T::path), req("intent", &T::intent), req("expectedChanges", &T::expected_changes),
                      req("risk", &T::risk), req("newFile", &T::new_file)};
  }
  bool operator==(const ActiveTaskImplementationFileProposal&) const = default;
};

// Which files the change will touch and how, before any file is written. Stored in
// "github-active-task-implementation-proposals.json"; never queued itself.
struct ActiveTaskImplementationProposal {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  std::string summary;
  std::vector<ActiveTaskImplementationFileProposal> files;
  std::vector<ActiveTaskWorkPlanCommand> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;
  ActiveTaskWorkPlanSource source = ActiveTaskWorkPlanSource::localHeuristic;
  std::optional<AiProviderId> ai_provider;
  std::optional<std::string> ai_model;
  std::optional<std::string> queued_action_id;
  std::optional<std::uint64_t> queued_at;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskImplementationProposal";
  static constexpr auto fields() {
    using T = ActiveTaskImplementationProposal;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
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
  bool operator==(const ActiveTaskImplementationProposal&) const = default;
};

// The answer to a pull request's feedback, in the shape of an implementation proposal, naming
// the pull request and the feedback work plan it answers. Stored in
// "github-active-task-feedback-fix-proposals.json"; queueing records its approval action in
// `queuedActionId` and `queuedAt`.
struct ActiveTaskFeedbackFixProposal {
  std::string id;
  std::string user_id;
  std::string project_item_id;
  std::string workspace_id;
  std::string repository_full_name;
  std::int32_t issue_number = 0;
  std::string issue_title;
  std::string branch_name;
  std::int32_t pull_request_number = 0;
  std::string pull_request_url;
  std::string feedback_work_plan_id;
  std::string summary;
  std::vector<ActiveTaskImplementationFileProposal> files;
  std::vector<ActiveTaskWorkPlanCommand> validation_commands;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;
  ActiveTaskWorkPlanSource source = ActiveTaskWorkPlanSource::localHeuristic;
  std::optional<AiProviderId> ai_provider;
  std::optional<std::string> ai_model;
  std::optional<std::string> queued_action_id;
  std::optional<std::uint64_t> queued_at;
  std::uint64_t generated_at = 0;

  static constexpr std::string_view record_name = "ActiveTaskFeedbackFixProposal";
  static constexpr auto fields() {
    using T = ActiveTaskFeedbackFixProposal;
    return std::tuple{req("id", &T::id),
                      req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("workspaceId", &T::workspace_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("issueNumber", &T::issue_number),
                      req("issueTitle", &T::issue_title),
                      req("branchName", &T::branch_name),
                      req("pullRequestNumber", &T::pull_request_number),
                      req("pullRequestUrl", &T::pull_request_url),
                      req("feedbackWorkPlanId", &T::feedback_work_plan_id),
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
  bool operator==(const ActiveTaskFeedbackFixProposal&) const = default;
};

// The implementation-proposal form of a feedback fix proposal, from which its patch preview is
// drafted: every shared key carries over (`id` and the queued keys included); the pull request
// and the feedback work plan are dropped.
inline ActiveTaskImplementationProposal feedback_fix_as_implementation_proposal(ActiveTaskFeedbackFixProposal p) {
  return ActiveTaskImplementationProposal{
      .id = std::move(p.id),
      .user_id = std::move(p.user_id),
      .project_item_id = std::move(p.project_item_id),
      .workspace_id = std::move(p.workspace_id),
      .repository_full_name = std::move(p.repository_full_name),
      .issue_number = p.issue_number,
      .issue_title = std::move(p.issue_title),
      .branch_name = std::move(p.branch_name),
      .summary = std::move(p.summary),
      .files = std::move(p.files),
      .validation_commands = std::move(p.validation_commands),
      .risks = std::move(p.risks),
      .blockers = std::move(p.blockers),
      .source = p.source,
      .ai_provider = p.ai_provider,
      .ai_model = std::move(p.ai_model),
      .queued_action_id = std::move(p.queued_action_id),
      .queued_at = p.queued_at,
      .generated_at = p.generated_at,
  };
}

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

}  // namespace bv
