/*
 * Describes the data that the GitHub connection commands exchange, as plain structs that carry
 * their own mapping to named fields. In each struct, fields() pairs a wire name with a pointer to
 * the member that holds it, and RecordCodec is instantiated on the struct to read and write it.
 * Members that may be none are std::optional and paired with opt or def; the others are paired
 * with req. Answers nest smaller records, so a change to one of those also changes the answers
 * that hold it.
 */
#pragma once
// The records of the GitHub connection commands that no other subsystem uses: the connection
// mode, the App and personal connection answers, repositories, Projects boards and the
// automation save. Read and written by the same rules as core/github_records.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/github_records.hpp"

namespace bv {

// ---- connection mode ---------------------------------------------------------------------------

enum class GitHubConnectionMode { organizationApp, personalAuthorization, localPrivate };
// Names stand in the order of the enumerators, so localPrivate, the third, has the third name. The
// argument only selects the overload by its type. A fourth enumerator needs the array size raised
// along with its name: a fourth name alone does not compile, and a raised size alone leaves an
// empty name.
constexpr std::array<std::string_view, 3> enum_names(GitHubConnectionMode) {
  return {"organizationApp", "personalAuthorization", "localPrivate"};
}

struct GitHubConnectionModeState {
  GitHubConnectionMode mode = GitHubConnectionMode::organizationApp;
  // 0 stands for a mode that was never saved, as a save puts the current time here.
  std::uint64_t updated_at = 0;

  static constexpr std::string_view record_name = "GitHubConnectionModeState";
  // A function and not a constant: its body is compiled once the class is complete, so it can name
  // the members freely.
  static constexpr auto fields() {
    using T = GitHubConnectionModeState;
    return std::tuple{req("mode", &T::mode), req("updatedAt", &T::updated_at)};
  }
};

// ---- GitHub App connection -----------------------------------------------------------------------

// The body of the App and personal connection starts.
struct GitHubAppConnectRequest {
  std::string user_id;

  static constexpr std::string_view record_name = "GitHubAppConnectRequest";
  static constexpr auto fields() { return std::tuple{req("userId", &GitHubAppConnectRequest::user_id)}; }
};

// installUrl and state may be none while setupUrl and message are required, so an answer can
// explain itself without a link to follow. Test the two optionals before use.
struct GitHubAppConnectStartResult {
  bool configured = false;
  std::optional<std::string> install_url;
  std::string setup_url;
  std::optional<std::string> state;
  std::string message;

  static constexpr std::string_view record_name = "GitHubAppConnectStartResult";
  static constexpr auto fields() {
    using T = GitHubAppConnectStartResult;
    return std::tuple{req("configured", &T::configured), opt("installUrl", &T::install_url),
                      req("setupUrl", &T::setup_url), opt("state", &T::state), req("message", &T::message)};
  }
};

// The answer of the App status and reset routes.
struct GitHubAppConnectionStatus {
  // Plain text and not an enum, so a status word unknown to this code can still be held and passed
  // on.
  std::string status;
  bool app_configured = false;
  bool verification_configured = false;
  // None when the answer names no installation; the two flags above are separate from it and say
  // nothing about whether one is connected.
  std::optional<GitHubAppInstallationConnection> connection;
  std::string message;

  static constexpr std::string_view record_name = "GitHubAppConnectionStatus";
  static constexpr auto fields() {
    using T = GitHubAppConnectionStatus;
    return std::tuple{req("status", &T::status), req("appConfigured", &T::app_configured),
                      req("verificationConfigured", &T::verification_configured),
                      opt("connection", &T::connection), req("message", &T::message)};
  }
};

// ---- personal authorisation ----------------------------------------------------------------------

struct GitHubPersonalConnectStartResult {
  // The same shape as the App's start answer, with authorizationUrl in place of installUrl and
  // callbackUrl in place of setupUrl. The two records stay apart because their wire names differ.
  bool configured = false;
  std::optional<std::string> authorization_url;
  std::string callback_url;
  std::optional<std::string> state;
  std::string message;

  static constexpr std::string_view record_name = "GitHubPersonalConnectStartResult";
  static constexpr auto fields() {
    using T = GitHubPersonalConnectStartResult;
    return std::tuple{req("configured", &T::configured), opt("authorizationUrl", &T::authorization_url),
                      req("callbackUrl", &T::callback_url), opt("state", &T::state), req("message", &T::message)};
  }
};

// Describes a connection without carrying its token: only the token's type and scope are among the
// fields.
struct GitHubPersonalConnectionSummary {
  std::string user_id;
  // A number, beside the textual user_id above: the two ids are separate fields and of different
  // types, so one cannot stand in for the other.
  std::int64_t git_hub_user_id = 0;
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> html_url;
  std::string token_type;
  std::optional<std::string> scope;
  std::uint64_t connected_at = 0;
  // None is not the same as 0: a reader that falls back to 0 would turn a missing expiry into one
  // at the very start of the time scale.
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> last_error;

  static constexpr std::string_view record_name = "GitHubPersonalConnectionSummary";
  static constexpr auto fields() {
    using T = GitHubPersonalConnectionSummary;
    return std::tuple{req("userId", &T::user_id),         req("gitHubUserId", &T::git_hub_user_id),
                      req("login", &T::login),            opt("name", &T::name),
                      opt("avatarUrl", &T::avatar_url),   opt("htmlUrl", &T::html_url),
                      req("tokenType", &T::token_type),   opt("scope", &T::scope),
                      req("connectedAt", &T::connected_at), opt("expiresAt", &T::expires_at),
                      opt("lastError", &T::last_error)};
  }
};

// Unlike the App's status it has a single configured flag, and its connection is the personal
// summary above, not an installation.
struct GitHubPersonalConnectionStatus {
  std::string status;
  bool configured = false;
  std::optional<GitHubPersonalConnectionSummary> connection;
  std::string message;

  static constexpr std::string_view record_name = "GitHubPersonalConnectionStatus";
  static constexpr auto fields() {
    using T = GitHubPersonalConnectionStatus;
    return std::tuple{req("status", &T::status), req("configured", &T::configured),
                      opt("connection", &T::connection), req("message", &T::message)};
  }
};

// ---- repositories ------------------------------------------------------------------------------

// One repository of the list. `private` precedes `htmlUrl` here, unlike the selection.
struct GitHubRepositorySummary {
  std::int64_t id = 0;
  std::string owner;
  std::string name;
  std::string full_name;
  // Named is_private because `private` is a C++ keyword; the wire name is still "private".
  bool is_private = false;
  std::optional<std::string> html_url;
  std::optional<std::string> default_branch;
  std::optional<std::string> description;
  bool archived = false;
  bool disabled = false;

  static constexpr std::string_view record_name = "GitHubRepositorySummary";
  static constexpr auto fields() {
    using T = GitHubRepositorySummary;
    // The order of the entries matters as well as their names, because records also have an array
    // form that is read by position. A field put in the middle shifts those after it.
    return std::tuple{req("id", &T::id),
                      req("owner", &T::owner),
                      req("name", &T::name),
                      req("fullName", &T::full_name),
                      req("private", &T::is_private),
                      opt("htmlUrl", &T::html_url),
                      opt("defaultBranch", &T::default_branch),
                      opt("description", &T::description),
                      req("archived", &T::archived),
                      req("disabled", &T::disabled)};
  }
};

// Carries the App's state along with the list, so an answer without a connection can still say why
// in its flags and message. The list may be empty, and nothing here ties selected_repository to an
// entry of it.
struct GitHubRepositoryListResult {
  bool app_configured = false;
  bool verification_configured = false;
  std::optional<GitHubAppInstallationConnection> connection;
  std::vector<GitHubRepositorySummary> repositories;
  std::optional<GitHubRepositorySelection> selected_repository;
  std::string message;

  static constexpr std::string_view record_name = "GitHubRepositoryListResult";
  static constexpr auto fields() {
    using T = GitHubRepositoryListResult;
    return std::tuple{req("appConfigured", &T::app_configured),
                      req("verificationConfigured", &T::verification_configured),
                      opt("connection", &T::connection),
                      req("repositories", &T::repositories),
                      opt("selectedRepository", &T::selected_repository),
                      req("message", &T::message)};
  }
};

struct GitHubRepositorySelectRequest {
  std::string user_id;
  // Has the type of GitHubRepositorySummary's id, so an id taken from the list fits without
  // conversion.
  std::int64_t repository_id = 0;

  static constexpr std::string_view record_name = "GitHubRepositorySelectRequest";
  static constexpr auto fields() {
    using T = GitHubRepositorySelectRequest;
    return std::tuple{req("userId", &T::user_id), req("repositoryId", &T::repository_id)};
  }
};

// Connection and selection are both required here, while in the list answer both may be none: a
// selection that went through has the two.
struct GitHubRepositorySelectResult {
  GitHubAppInstallationConnection connection;
  GitHubRepositorySelection selected_repository;
  std::string message;

  static constexpr std::string_view record_name = "GitHubRepositorySelectResult";
  static constexpr auto fields() {
    using T = GitHubRepositorySelectResult;
    return std::tuple{req("connection", &T::connection), req("selectedRepository", &T::selected_repository),
                      req("message", &T::message)};
  }
};

// ---- Projects boards and the automation policy ---------------------------------------------------

struct GitHubProjectStatusOption {
  std::string id;
  std::string name;

  static constexpr std::string_view record_name = "GitHubProjectStatusOption";
  static constexpr auto fields() {
    using T = GitHubProjectStatusOption;
    return std::tuple{req("id", &T::id), req("name", &T::name)};
  }
};

struct GitHubProjectStatusField {
  std::string id;
  std::string name;
  // May be empty: the field is then present but offers no option to map.
  std::vector<GitHubProjectStatusOption> options;

  static constexpr std::string_view record_name = "GitHubProjectStatusField";
  static constexpr auto fields() {
    using T = GitHubProjectStatusField;
    return std::tuple{req("id", &T::id), req("name", &T::name), req("options", &T::options)};
  }
};

// One board. In the array form `issueBody` reads as none when the array ends before it (such an
// array still fails at `url`); every other position must be there.
struct GitHubProjectSummary {
  std::string id;
  // 32 bits wide, unlike the 64-bit repository and user ids, and separate from the textual id
  // above, which is what the automation save sends as projectId.
  std::int32_t number = 0;
  std::string title;
  std::optional<std::string> issue_body;
  std::optional<std::string> url;
  bool closed = false;
  // None for a board without such a field, which then has no option ids to offer for an automation
  // save.
  std::optional<GitHubProjectStatusField> status_field;

  static constexpr std::string_view record_name = "GitHubProjectSummary";
  static constexpr auto fields() {
    using T = GitHubProjectSummary;
    // issueBody is paired with def where the other optional members have opt; that is what lets an
    // array end before it. Changing it to opt would make its position required like the rest.
    return std::tuple{req("id", &T::id),         req("number", &T::number),     req("title", &T::title),
                      def("issueBody", &T::issue_body), opt("url", &T::url), req("closed", &T::closed),
                      opt("statusField", &T::status_field)};
  }
};

struct GitHubProjectListResult {
  GitHubAppInstallationConnection connection;
  std::vector<GitHubProjectSummary> projects;
  // None while no policy comes with the boards, so it must be tested before its fields are read.
  std::optional<GitHubProjectAutomationPolicy> automation_policy;
  std::optional<std::string> preferred_assignee_login;
  std::string message;

  static constexpr std::string_view record_name = "GitHubProjectListResult";
  static constexpr auto fields() {
    using T = GitHubProjectListResult;
    return std::tuple{req("connection", &T::connection), req("projects", &T::projects),
                      opt("automationPolicy", &T::automation_policy),
                      opt("preferredAssigneeLogin", &T::preferred_assignee_login), req("message", &T::message)};
  }
};

// The body of an automation save: the page's mapping, only ids, sent as received.
struct GitHubProjectAutomationSaveRequest {
  std::string user_id;
  std::string project_id;
  // This id and the option ids below are text, like the ids in GitHubProjectStatusField and its
  // options. Nothing in this record checks that an option belongs to the field.
  std::string status_field_id;
  std::string ready_status_option_id;
  std::string in_progress_status_option_id;
  std::string review_status_option_id;
  // The only status option that may be none, although doneTransitionMode below is required in
  // either case.
  std::optional<std::string> done_status_option_id;
  std::string main_branch;
  std::string branch_name_pattern;
  std::string assignee_login;
  // Held as text, like the two transition modes below, so a value unknown to this code goes out
  // unchanged.
  std::string pull_request_mode;
  bool pull_request_draft = false;
  std::string review_transition_mode;
  std::string done_transition_mode;

  static constexpr std::string_view record_name = "GitHubProjectAutomationSaveRequest";
  static constexpr auto fields() {
    using T = GitHubProjectAutomationSaveRequest;
    return std::tuple{req("userId", &T::user_id),
                      req("projectId", &T::project_id),
                      req("statusFieldId", &T::status_field_id),
                      req("readyStatusOptionId", &T::ready_status_option_id),
                      req("inProgressStatusOptionId", &T::in_progress_status_option_id),
                      req("reviewStatusOptionId", &T::review_status_option_id),
                      opt("doneStatusOptionId", &T::done_status_option_id),
                      req("mainBranch", &T::main_branch),
                      req("branchNamePattern", &T::branch_name_pattern),
                      req("assigneeLogin", &T::assignee_login),
                      req("pullRequestMode", &T::pull_request_mode),
                      req("pullRequestDraft", &T::pull_request_draft),
                      req("reviewTransitionMode", &T::review_transition_mode),
                      req("doneTransitionMode", &T::done_transition_mode)};
  }
};

// Returns the policy and the assignee as required fields, while the project list has both as
// optional: after a save there is something to report for each.
struct GitHubProjectAutomationSaveResult {
  GitHubAppInstallationConnection connection;
  GitHubProjectAutomationPolicy automation_policy;
  std::string preferred_assignee_login;
  std::string message;

  static constexpr std::string_view record_name = "GitHubProjectAutomationSaveResult";
  static constexpr auto fields() {
    using T = GitHubProjectAutomationSaveResult;
    return std::tuple{req("connection", &T::connection), req("automationPolicy", &T::automation_policy),
                      req("preferredAssigneeLogin", &T::preferred_assignee_login), req("message", &T::message)};
  }
};

// The codecs of the records above are compiled once, in connection_records.cpp.
extern template struct codec::RecordCodec<GitHubConnectionModeState>;
// A record left out of this list still works, but its codec is then compiled again in the files
// that use it. A line here must come after its struct and have its counterpart in the .cpp file.
extern template struct codec::RecordCodec<GitHubAppConnectRequest>;
extern template struct codec::RecordCodec<GitHubAppConnectStartResult>;
extern template struct codec::RecordCodec<GitHubAppConnectionStatus>;
extern template struct codec::RecordCodec<GitHubPersonalConnectStartResult>;
extern template struct codec::RecordCodec<GitHubPersonalConnectionSummary>;
extern template struct codec::RecordCodec<GitHubPersonalConnectionStatus>;
extern template struct codec::RecordCodec<GitHubRepositorySummary>;
extern template struct codec::RecordCodec<GitHubRepositoryListResult>;
extern template struct codec::RecordCodec<GitHubRepositorySelectRequest>;
extern template struct codec::RecordCodec<GitHubRepositorySelectResult>;
extern template struct codec::RecordCodec<GitHubProjectStatusOption>;
extern template struct codec::RecordCodec<GitHubProjectStatusField>;
extern template struct codec::RecordCodec<GitHubProjectSummary>;
extern template struct codec::RecordCodec<GitHubProjectListResult>;
extern template struct codec::RecordCodec<GitHubProjectAutomationSaveRequest>;
extern template struct codec::RecordCodec<GitHubProjectAutomationSaveResult>;

}  // namespace bv
