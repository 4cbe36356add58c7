#pragma once
// The plans and proposals drafted for the active task: work plans, feedback work plans, and
// implementation and feedback fix proposals. Patch previews, file context packs and pull
// request proposals are in core/active_task_records.hpp.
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
#include <utility>
#include <vector>

#include "core/codec.hpp"
#include "core/enums.hpp"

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

// The codecs of the records above are compiled once, in active_task_plan_records.cpp.
extern template struct codec::RecordCodec<ActiveTaskWorkPlanFileTarget>;
extern template struct codec::RecordCodec<ActiveTaskWorkPlanStep>;
extern template struct codec::RecordCodec<ActiveTaskWorkPlanCommand>;
extern template struct codec::RecordCodec<ActiveTaskWorkPlan>;
extern template struct codec::RecordCodec<ActiveTaskWorkPlanDraftOptions>;
extern template struct codec::RecordCodec<ActiveTaskFeedbackSignal>;
extern template struct codec::RecordCodec<ActiveTaskFeedbackWorkPlan>;
extern template struct codec::RecordCodec<ActiveTaskImplementationFileProposal>;
extern template struct codec::RecordCodec<ActiveTaskImplementationProposal>;
extern template struct codec::RecordCodec<ActiveTaskFeedbackFixProposal>;

}  // namespace bv
