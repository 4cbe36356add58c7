/*
 * Holds the data that follows one action through its life: a proposal sits inside a plan or a
 * queue item, a decision and a policy bear on it, and a run leaves a record. The structs only hold
 * values; the ids shared between them (plan, workspace, action) are plain strings that nothing
 * here checks. Each record lists its keys once in fields(), and the codec instantiated for it at
 * the end works from that list. A new member therefore needs an entry there as well, or it takes
 * part in equality but not in reading and writing.
 */
#pragma once
// The records of the action queue: proposals and the queue items that carry them, approval
// decisions, the execution policy, plans, execution records and the replies of the execute
// commands. Every record is written with its keys in declared order and absent values as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/command_invocation.hpp"
#include "core/enums.hpp"
#include "core/git_records.hpp"
#include "core/workspace_records.hpp"

namespace bv {

enum class ActionQueueStatus { pending, approved, denied };
// Names stand in the order of the enumerators, so denied, with value 2, pairs with the third name.
// A new enumerator needs its name at the same position and a larger array size. The argument has
// no name because only its type matters: it picks the overload for this enum.
constexpr std::array<std::string_view, 3> enum_names(ActionQueueStatus) { return {"pending", "approved", "denied"}; }

// There is no pending here: an undecided item has an empty decision instead. The values do not
// line up with ActionQueueStatus, where approved is 1 and not 0, so a cast between the two would
// turn approved into pending.
enum class ApprovalDecision { approved, denied };
constexpr std::array<std::string_view, 2> enum_names(ApprovalDecision) { return {"approved", "denied"}; }

// A pull request the control plane opens for the signed-in user.
struct GitHubOperationInvocation {
  GitHubOperationKind kind = GitHubOperationKind::createPullRequest;
  std::string user_id;
  std::string repository_full_name;
  std::string head_branch;
  std::string base_branch;
  std::string title;
  std::string body;
  bool draft = false;
  // None means that no issue number was given, which stays distinct from a number of 0.
  std::optional<std::int32_t> issue_number;

  static constexpr std::string_view record_name = "GitHubOperationInvocation";
  // The order of the entries is the order of the written keys and of the values in the array form,
  // so moving one changes both. The key text is separate from the member name: renaming user_id
  // leaves "userId" as it is, while editing the key stops older text from being read.
  static constexpr auto fields() {
    using T = GitHubOperationInvocation;
    return std::tuple{req("kind", &T::kind),
                      req("userId", &T::user_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("headBranch", &T::head_branch),
                      req("baseBranch", &T::base_branch),
                      req("title", &T::title),
                      req("body", &T::body),
                      req("draft", &T::draft),
                      opt("issueNumber", &T::issue_number)};
  }
  bool operator==(const GitHubOperationInvocation&) const = default;
};

// One proposed action. It carries at most the one invocation that matches its kind; the
// executors use only the invocation of the kind they run.
struct ActionProposal {
  std::string id;
  std::string title;
  std::string description;
  // The empty braces give kind and risk the enumerator with value zero, not a default chosen for
  // proposals, so code that builds one should set both.
  ActionKind kind{};
  ActionRisk risk{};
  // Starts true, so a proposal built in code asks for approval unless told otherwise. The key is
  // required when reading, so stored text without it is refused rather than given this default.
  bool requires_approval = true;
  // The type does not tie these three optionals to `kind`; whoever fills the proposal has to keep
  // them in step.
  std::optional<CommandInvocation> command_invocation;
  std::optional<GitOperationInvocation> git_operation;
  std::optional<GitHubOperationInvocation> github_operation;

  static constexpr std::string_view record_name = "ActionProposal";
  // A shell command proposal is written with "gitOperation" and "githubOperation" as null, so the
  // set of keys is the same for every kind.
  static constexpr auto fields() {
    using T = ActionProposal;
    return std::tuple{req("id", &T::id),
                      req("title", &T::title),
                      req("description", &T::description),
                      req("kind", &T::kind),
                      req("risk", &T::risk),
                      req("requiresApproval", &T::requires_approval),
                      opt("commandInvocation", &T::command_invocation),
                      opt("gitOperation", &T::git_operation),
                      opt("githubOperation", &T::github_operation)};
  }
  bool operator==(const ActionProposal&) const = default;
};

// One entry of "action-queue.json". `id` equals `action.id`.
struct ActionQueueItem {
  // The copy of the action's id is not kept in step by the struct, so set both together.
  std::string id;
  std::string plan_id;
  std::string workspace_id;
  ActionProposal action;
  // Status and decision are separate members with no link enforced here. A new item is pending
  // with no decision; a change to one has to be matched in the other.
  ActionQueueStatus status = ActionQueueStatus::pending;
  std::optional<ApprovalDecision> decision;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  static constexpr std::string_view record_name = "ActionQueueItem";
  // The action is nested whole, not by reference, so an item can be read without its plan.
  static constexpr auto fields() {
    using T = ActionQueueItem;
    return std::tuple{req("id", &T::id),
                      req("planId", &T::plan_id),
                      req("workspaceId", &T::workspace_id),
                      req("action", &T::action),
                      req("status", &T::status),
                      opt("decision", &T::decision),
                      req("createdAt", &T::created_at),
                      req("updatedAt", &T::updated_at)};
  }
  bool operator==(const ActionQueueItem&) const = default;
};

// The reply of approval_submit (written only).
struct ApprovalResult {
  std::string action_id;
  bool accepted = false;
  std::string message;
  // Optional so that a reply can be given without a queue item; the key is then still written, as
  // null.
  std::optional<ActionQueueItem> item;

  static constexpr std::string_view record_name = "ApprovalResult";
  static constexpr auto fields() {
    using T = ApprovalResult;
    return std::tuple{req("actionId", &T::action_id), req("accepted", &T::accepted), req("message", &T::message),
                      opt("item", &T::item)};
  }
  bool operator==(const ApprovalResult&) const = default;
};

// ---- execution policy ---------------------------------------------------------------------------

enum class ExecutionPolicyMode { dryRunOnly, approvedLocal };
// These are the names the codec deals in. The hyphenated labels below are for people to read and
// are not interchangeable with them.
constexpr std::array<std::string_view, 2> enum_names(ExecutionPolicyMode) { return {"dryRunOnly", "approvedLocal"}; }

// "dry-run-only" or "approved-local", as audit messages and dry-run summaries name the mode.
constexpr std::string_view execution_policy_mode_label(ExecutionPolicyMode mode) {
  // Every mode but approvedLocal gets the dry-run label, so a mode added later would be described
  // as dry-run-only until it is handled here.
  return mode == ExecutionPolicyMode::approvedLocal ? "approved-local" : "dry-run-only";
}

// Two minutes. It serves both a policy built in code and a policy read from text that lacks the
// key.
inline constexpr std::uint64_t kDefaultLocalCommandTimeoutSecs = 120;

// Builds a new vector on each call, so a policy can change its own list without touching
// another's. ActionKind::readOnly is not in the list.
inline std::vector<ActionKind> default_require_approval_for() {
  return {ActionKind::fileWrite, ActionKind::shellCommand, ActionKind::gitOperation, ActionKind::remoteChange};
}

// The user's standing rule for approved actions. A value-initialised policy is the default.
struct ExecutionPolicy {
  std::uint8_t version = 1;
  // A policy that nobody has changed permits dry runs only; local execution has to be chosen.
  ExecutionPolicyMode mode = ExecutionPolicyMode::dryRunOnly;
  std::vector<ActionKind> require_approval_for = default_require_approval_for();
  std::uint64_t local_command_timeout_secs = kDefaultLocalCommandTimeoutSecs;
  std::uint64_t updated_at = 0;

  static constexpr std::string_view record_name = "ExecutionPolicy";
  // The timeout is the one key that may be absent: an object without it reads as 120 seconds,
  // while any of the other four missing makes the read fail.
  static constexpr auto fields() {
    using T = ExecutionPolicy;
    return std::tuple{req("version", &T::version), req("mode", &T::mode),
                      req("requireApprovalFor", &T::require_approval_for),
                      def("localCommandTimeoutSecs", &T::local_command_timeout_secs), req("updatedAt", &T::updated_at)};
  }
  bool operator==(const ExecutionPolicy&) const = default;
};

// ---- plans --------------------------------------------------------------------------------------

// The part of the onboarding profile that a plan carries.
struct AutomationPlanContext {
  EngagementMode engagement_mode = EngagementMode::existingProject;
  SoftwareRole role = SoftwareRole::aiSoftwareEngineer;
  Specialization specialization = Specialization::unspecified;
  std::vector<std::string> tech_stacks;
  AiProviderMode ai_provider_mode = AiProviderMode::bringYourOwn;
  AutonomyLevel autonomy_level = AutonomyLevel::planAndAsk;
  std::vector<IntegrationPreference> integrations;

  static constexpr std::string_view record_name = "AutomationPlanContext";
  static constexpr auto fields() {
    using T = AutomationPlanContext;
    return std::tuple{req("engagementMode", &T::engagement_mode), req("role", &T::role),
                      req("specialization", &T::specialization),  req("techStacks", &T::tech_stacks),
                      req("aiProviderMode", &T::ai_provider_mode), req("autonomyLevel", &T::autonomy_level),
                      req("integrations", &T::integrations)};
  }
  bool operator==(const AutomationPlanContext&) const = default;
};

// Copies the values out, so later changes to the profile do not reach a plan already built. Each
// member is assigned by hand: one added to AutomationPlanContext keeps its default until it gets a
// line here.
inline AutomationPlanContext automation_plan_context(const OnboardingProfile& profile) {
  AutomationPlanContext context;
  context.engagement_mode = profile.engagement_mode;
  // Fixed, not taken from the profile, so the context carries the same role for every user.
  context.role = SoftwareRole::aiSoftwareEngineer;
  context.specialization = profile.specialization;
  context.tech_stacks = profile.tech_stacks;
  context.ai_provider_mode = profile.ai_provider_mode;
  context.autonomy_level = profile.autonomy_level;
  context.integrations = profile.preferred_integrations;
  return context;
}

// A titled bundle of proposals for one workspace; returned to the page, never stored.
struct AutomationPlan {
  std::string id;
  std::string goal;
  std::string workspace_id;
  std::string summary;
  AutomationPlanContext context;
  // Kept in vector order, both in memory and when written; an empty plan is written with an empty
  // array, not null.
  std::vector<ActionProposal> actions;

  static constexpr std::string_view record_name = "AutomationPlan";
  static constexpr auto fields() {
    using T = AutomationPlan;
    return std::tuple{req("id", &T::id),           req("goal", &T::goal),       req("workspaceId", &T::workspace_id),
                      req("summary", &T::summary), req("context", &T::context), req("actions", &T::actions)};
  }
  bool operator==(const AutomationPlan&) const = default;
};

// ---- execution records --------------------------------------------------------------------------

enum class ExecutionMode { dryRun, localCommand, gitOperation, filePatch, remoteChange };
// This is how one run was carried out, as opposed to ExecutionPolicyMode, which is what the user
// permits. Both have a dry-run value, but the names differ: "dryRun" here, "dryRunOnly" there.
constexpr std::array<std::string_view, 5> enum_names(ExecutionMode) {
  return {"dryRun", "localCommand", "gitOperation", "filePatch", "remoteChange"};
}

// "completed", "failed" or "timed out", as messages and summaries name the outcome.
constexpr std::string_view execution_status_label(ExecutionStatus status) {
  // Without a default label, compilers can warn when a new enumerator has no case.
  switch (status) {
    case ExecutionStatus::completed: return "completed";
    case ExecutionStatus::failed: return "failed";
    case ExecutionStatus::timedOut: return "timed out";
  }
  // Reached only by a value outside the enumerators, for instance from a cast; it reads as a
  // failure and never as a success.
  return "failed";
}

// One execution of an approved action, in "execution-records.json".
struct ActionExecutionRecord {
  std::string id;
  std::string action_id;
  std::string plan_id;
  std::string workspace_id;
  ExecutionMode mode = ExecutionMode::dryRun;
  // A fresh record claims a completed dry run, so code that records a failure or a real run must
  // set both mode and status.
  ExecutionStatus status = ExecutionStatus::completed;
  std::string summary;
  std::uint64_t created_at = 0;
  std::uint64_t completed_at = 0;
  // The invocation is held by value, so the record still tells what was run if the queue item
  // later changes or goes away.
  std::optional<CommandInvocation> command_invocation;
  std::optional<GitOperationInvocation> git_operation;
  std::optional<GitHubOperationInvocation> github_operation;
  // None means there is no exit code to report; do not read it as 0, which is the usual code for
  // success.
  std::optional<std::int32_t> exit_code;
  // The suffix is needed because stdout and stderr are macros in the C standard library; the
  // written keys are still "stdout" and "stderr".
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  std::optional<std::uint64_t> duration_ms;
  // Why a patch run's record was written by a later start rather than by the run.
  std::optional<RunInterruption> interrupted;

  static constexpr std::string_view record_name = "ActionExecutionRecord";
  // The last entry is the only one marked omittable instead of opt; keep that difference when
  // adding optional keys around it.
  static constexpr auto fields() {
    using T = ActionExecutionRecord;
    return std::tuple{req("id", &T::id),
                      req("actionId", &T::action_id),
                      req("planId", &T::plan_id),
                      req("workspaceId", &T::workspace_id),
                      req("mode", &T::mode),
                      req("status", &T::status),
                      req("summary", &T::summary),
                      req("createdAt", &T::created_at),
                      req("completedAt", &T::completed_at),
                      opt("commandInvocation", &T::command_invocation),
                      opt("gitOperation", &T::git_operation),
                      opt("githubOperation", &T::github_operation),
                      opt("exitCode", &T::exit_code),
                      opt("stdout", &T::stdout_text),
                      opt("stderr", &T::stderr_text),
                      opt("durationMs", &T::duration_ms),
                      omittable("interrupted", &T::interrupted)};
  }
  bool operator==(const ActionExecutionRecord&) const = default;
};

// The reply of every execute command (written only).
struct ExecutionResult {
  std::string action_id;
  std::string message;
  // Not optional, so a failed run also comes back with a record, and its status tells the outcome.
  ActionExecutionRecord record;

  static constexpr std::string_view record_name = "ExecutionResult";
  static constexpr auto fields() {
    using T = ExecutionResult;
    return std::tuple{req("actionId", &T::action_id), req("message", &T::message), req("record", &T::record)};
  }
  bool operator==(const ExecutionResult&) const = default;
};

// The codecs of the records above are compiled once, in action_records.cpp.
extern template struct codec::RecordCodec<GitHubOperationInvocation>;
// Each line stops including files from instantiating that codec themselves, so it needs its
// matching definition in the .cpp file. A record declared extern here but left out there fails at
// link time.
extern template struct codec::RecordCodec<ActionProposal>;
extern template struct codec::RecordCodec<ActionQueueItem>;
extern template struct codec::RecordCodec<ApprovalResult>;
extern template struct codec::RecordCodec<ExecutionPolicy>;
extern template struct codec::RecordCodec<AutomationPlanContext>;
extern template struct codec::RecordCodec<AutomationPlan>;
extern template struct codec::RecordCodec<ActionExecutionRecord>;
extern template struct codec::RecordCodec<ExecutionResult>;

}  // namespace bv
