#pragma once
// The GitHub records that travel between the control plane, the page and several subsystems:
// the App installation connection with its selected repository and Projects automation policy,
// the active task and the ready tasks of a board, and the answers of the task routes.
//
// They are carried, never interpreted: texts keep their whitespace and case, lists their order,
// time stamps stay in the control plane's own unit. Each record reads from an object or from an
// array of its values in declared order; keys it does not declare are dropped; a `def` key takes
// its default only when absent (null there fails unless the member is optional), and only a `def`
// key may be left off the end of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"

namespace bv {

// The repository chosen to work in, as the control plane keeps it inside the connection.
// Note that `htmlUrl` precedes `private` here, the reverse of the repository summary.
struct GitHubRepositorySelection {
  std::int64_t id = 0;
  std::string owner;
  std::string name;
  std::string full_name;
  std::optional<std::string> html_url;
  bool is_private = false;
  std::optional<std::string> default_branch;
  std::uint64_t selected_at = 0;

  static constexpr std::string_view record_name = "GitHubRepositorySelection";
  static constexpr auto fields() {
    using T = GitHubRepositorySelection;
    return std::tuple{req("id", &T::id),           req("owner", &T::owner),
                      req("name", &T::name),       req("fullName", &T::full_name),
                      opt("htmlUrl", &T::html_url), req("private", &T::is_private),
                      opt("defaultBranch", &T::default_branch), req("selectedAt", &T::selected_at)};
  }
};

inline constexpr std::string_view kDefaultPullRequestMode = "gated";
inline constexpr std::string_view kDefaultReviewTransitionMode = "afterPullRequest";
inline constexpr std::string_view kDefaultDoneTransitionMode = "manual";

// The mapped Projects board with its status options, branches, assignee and pull request
// behaviour. The last four keys take their defaults only when absent.
struct GitHubProjectAutomationPolicy {
  std::string project_id;
  std::int32_t project_number = 0;
  std::string project_title;
  std::optional<std::string> project_url;
  std::string status_field_id;
  std::string status_field_name;
  std::string ready_status_option_id;
  std::string ready_status_name;
  std::string in_progress_status_option_id;
  std::string in_progress_status_name;
  std::string review_status_option_id;
  std::string review_status_name;
  std::optional<std::string> done_status_option_id;
  std::optional<std::string> done_status_name;
  std::string main_branch;
  std::string branch_name_pattern;
  std::uint64_t updated_at = 0;
  std::optional<std::string> assignee_login;
  std::string pull_request_mode = std::string(kDefaultPullRequestMode);
  bool pull_request_draft = true;
  std::string review_transition_mode = std::string(kDefaultReviewTransitionMode);
  std::string done_transition_mode = std::string(kDefaultDoneTransitionMode);

  static constexpr std::string_view record_name = "GitHubProjectAutomationPolicy";
  static constexpr auto fields() {
    using T = GitHubProjectAutomationPolicy;
    return std::tuple{req("projectId", &T::project_id),
                      req("projectNumber", &T::project_number),
                      req("projectTitle", &T::project_title),
                      opt("projectUrl", &T::project_url),
                      req("statusFieldId", &T::status_field_id),
                      req("statusFieldName", &T::status_field_name),
                      req("readyStatusOptionId", &T::ready_status_option_id),
                      req("readyStatusName", &T::ready_status_name),
                      req("inProgressStatusOptionId", &T::in_progress_status_option_id),
                      req("inProgressStatusName", &T::in_progress_status_name),
                      req("reviewStatusOptionId", &T::review_status_option_id),
                      req("reviewStatusName", &T::review_status_name),
                      opt("doneStatusOptionId", &T::done_status_option_id),
                      opt("doneStatusName", &T::done_status_name),
                      req("mainBranch", &T::main_branch),
                      req("branchNamePattern", &T::branch_name_pattern),
                      req("updatedAt", &T::updated_at),
                      opt("assigneeLogin", &T::assignee_login),
                      def("pullRequestMode", &T::pull_request_mode),
                      def("pullRequestDraft", &T::pull_request_draft),
                      def("reviewTransitionMode", &T::review_transition_mode),
                      def("doneTransitionMode", &T::done_transition_mode)};
  }
};

// The user's GitHub App installation, the hub that most GitHub answers carry.
struct GitHubAppInstallationConnection {
  std::string user_id;
  std::int64_t installation_id = 0;
  std::string setup_action;
  std::string verification_status;
  std::uint64_t connected_at = 0;
  std::optional<std::string> account_login;
  std::optional<std::string> account_type;
  std::optional<std::string> repository_selection;
  std::optional<std::uint64_t> verified_at;
  std::optional<std::string> last_verification_error;
  std::optional<GitHubRepositorySelection> selected_repository;
  std::optional<GitHubProjectAutomationPolicy> project_automation_policy;

  static constexpr std::string_view record_name = "GitHubAppInstallationConnection";
  static constexpr auto fields() {
    using T = GitHubAppInstallationConnection;
    return std::tuple{req("userId", &T::user_id),
                      req("installationId", &T::installation_id),
                      req("setupAction", &T::setup_action),
                      req("verificationStatus", &T::verification_status),
                      req("connectedAt", &T::connected_at),
                      opt("accountLogin", &T::account_login),
                      opt("accountType", &T::account_type),
                      opt("repositorySelection", &T::repository_selection),
                      opt("verifiedAt", &T::verified_at),
                      opt("lastVerificationError", &T::last_verification_error),
                      opt("selectedRepository", &T::selected_repository),
                      opt("projectAutomationPolicy", &T::project_automation_policy)};
  }
};

inline constexpr std::string_view kDefaultIssueState = "OPEN";

// The claimed board item the user works on. The page sends it back whole as the `activeTask`
// argument of the active-task commands. In the array form the first 15 values (through
// `claimedAt`) must be there, except `issueBody`, which reads as none when the array ends
// before it; `state`, `assignees`, `labels` and `updatedAt` may be left off the end.
struct GitHubActiveTask {
  std::string user_id;
  std::string project_item_id;
  std::string issue_id;
  std::string repository_full_name;
  std::int32_t number = 0;
  std::string title;
  std::optional<std::string> issue_body;
  std::optional<std::string> url;
  std::string status_name;
  std::string status_option_id;
  std::string assignee_login;
  std::string branch_name;
  std::string project_id;
  std::string project_title;
  std::uint64_t claimed_at = 0;
  std::string state = std::string(kDefaultIssueState);
  std::vector<std::string> assignees;
  std::vector<std::string> labels;
  std::optional<std::uint64_t> updated_at;

  static constexpr std::string_view record_name = "GitHubActiveTask";
  static constexpr auto fields() {
    using T = GitHubActiveTask;
    return std::tuple{req("userId", &T::user_id),
                      req("projectItemId", &T::project_item_id),
                      req("issueId", &T::issue_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("number", &T::number),
                      req("title", &T::title),
                      def("issueBody", &T::issue_body),
                      opt("url", &T::url),
                      req("statusName", &T::status_name),
                      req("statusOptionId", &T::status_option_id),
                      req("assigneeLogin", &T::assignee_login),
                      req("branchName", &T::branch_name),
                      req("projectId", &T::project_id),
                      req("projectTitle", &T::project_title),
                      req("claimedAt", &T::claimed_at),
                      def("state", &T::state),
                      def("assignees", &T::assignees),
                      def("labels", &T::labels),
                      def("updatedAt", &T::updated_at)};
  }
};

// One board item ready to be claimed. Unlike the active task, `state`, `assignees` and
// `labels` are required, and the array form holds exactly 14 values.
struct GitHubReadyTask {
  std::string project_item_id;
  std::string issue_id;
  std::string repository_full_name;
  std::int32_t number = 0;
  std::string title;
  std::optional<std::string> issue_body;
  std::optional<std::string> url;
  std::string state;
  std::string status_name;
  std::string status_option_id;
  std::vector<std::string> assignees;
  std::vector<std::string> labels;
  std::optional<std::uint64_t> updated_at;
  std::string branch_name;

  static constexpr std::string_view record_name = "GitHubReadyTask";
  static constexpr auto fields() {
    using T = GitHubReadyTask;
    return std::tuple{req("projectItemId", &T::project_item_id),
                      req("issueId", &T::issue_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("number", &T::number),
                      req("title", &T::title),
                      opt("issueBody", &T::issue_body),
                      opt("url", &T::url),
                      req("state", &T::state),
                      req("statusName", &T::status_name),
                      req("statusOptionId", &T::status_option_id),
                      req("assignees", &T::assignees),
                      req("labels", &T::labels),
                      opt("updatedAt", &T::updated_at),
                      req("branchName", &T::branch_name)};
  }
};

// One intake rule of the board, carried for display only.
struct GitHubTaskIntakeRule {
  std::string id;
  std::string label;
  std::string description;

  static constexpr std::string_view record_name = "GitHubTaskIntakeRule";
  static constexpr auto fields() {
    using T = GitHubTaskIntakeRule;
    return std::tuple{req("id", &T::id), req("label", &T::label), req("description", &T::description)};
  }
};

// The answer of the task poll.
struct GitHubTaskPollResult {
  GitHubAppInstallationConnection connection;
  GitHubProjectAutomationPolicy automation_policy;
  std::string assignee_login;
  std::vector<GitHubTaskIntakeRule> rules;
  std::vector<GitHubReadyTask> tasks;
  std::optional<GitHubActiveTask> active_task;
  std::uint64_t polled_at = 0;
  std::string message;

  static constexpr std::string_view record_name = "GitHubTaskPollResult";
  static constexpr auto fields() {
    using T = GitHubTaskPollResult;
    return std::tuple{req("connection", &T::connection),
                      req("automationPolicy", &T::automation_policy),
                      req("assigneeLogin", &T::assignee_login),
                      req("rules", &T::rules),
                      req("tasks", &T::tasks),
                      opt("activeTask", &T::active_task),
                      req("polledAt", &T::polled_at),
                      req("message", &T::message)};
  }
};

// The body of a claim.
struct GitHubTaskClaimRequest {
  std::string user_id;
  std::string project_item_id;

  static constexpr std::string_view record_name = "GitHubTaskClaimRequest";
  static constexpr auto fields() {
    using T = GitHubTaskClaimRequest;
    return std::tuple{req("userId", &T::user_id), req("projectItemId", &T::project_item_id)};
  }
};

// The answer of a claim: every key required, none null.
struct GitHubTaskClaimResult {
  GitHubAppInstallationConnection connection;
  GitHubProjectAutomationPolicy automation_policy;
  GitHubActiveTask active_task;
  std::string message;

  static constexpr std::string_view record_name = "GitHubTaskClaimResult";
  static constexpr auto fields() {
    using T = GitHubTaskClaimResult;
    return std::tuple{req("connection", &T::connection), req("automationPolicy", &T::automation_policy),
                      req("activeTask", &T::active_task), req("message", &T::message)};
  }
};

// The body of the release, completion and review transitions.
struct GitHubTaskReviewRequest {
  std::string user_id;
  std::optional<std::int32_t> issue_number;

  static constexpr std::string_view record_name = "GitHubTaskReviewRequest";
  static constexpr auto fields() {
    using T = GitHubTaskReviewRequest;
    return std::tuple{req("userId", &T::user_id), opt("issueNumber", &T::issue_number)};
  }
};

// The answer of the release, completion and review transitions.
struct GitHubTaskReviewResult {
  GitHubAppInstallationConnection connection;
  GitHubProjectAutomationPolicy automation_policy;
  std::optional<GitHubActiveTask> active_task;
  bool transitioned = false;
  std::string message;

  static constexpr std::string_view record_name = "GitHubTaskReviewResult";
  static constexpr auto fields() {
    using T = GitHubTaskReviewResult;
    return std::tuple{req("connection", &T::connection), req("automationPolicy", &T::automation_policy),
                      opt("activeTask", &T::active_task), req("transitioned", &T::transitioned),
                      req("message", &T::message)};
  }
};

// The codecs of the records above are compiled once, in github_records.cpp.
extern template struct codec::RecordCodec<GitHubRepositorySelection>;
extern template struct codec::RecordCodec<GitHubProjectAutomationPolicy>;
extern template struct codec::RecordCodec<GitHubAppInstallationConnection>;
extern template struct codec::RecordCodec<GitHubActiveTask>;
extern template struct codec::RecordCodec<GitHubReadyTask>;
extern template struct codec::RecordCodec<GitHubTaskIntakeRule>;
extern template struct codec::RecordCodec<GitHubTaskPollResult>;
extern template struct codec::RecordCodec<GitHubTaskClaimRequest>;
extern template struct codec::RecordCodec<GitHubTaskClaimResult>;
extern template struct codec::RecordCodec<GitHubTaskReviewRequest>;
extern template struct codec::RecordCodec<GitHubTaskReviewResult>;

}  // namespace bv
