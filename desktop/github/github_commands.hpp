/*
 * Declares the handlers behind the GitHub commands and the function that puts them in the command
 * table. Handlers return either a result record or an error text, and take their arguments already
 * decoded. Only the two start handlers need AppServices, because they open a browser address; the
 * two mode handlers are the only ones without a user id.
 */
#pragma once
// The GitHub connection and task intake commands: the connection mode, the App and personal
// connections, repositories and their selection, Projects boards and the automation policy,
// and the task poll, claim, release and completion.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/github_records.hpp"
#include "desktop/github/connection_records.hpp"

namespace bv {

// Both types appear below only as references, so these declarations are enough and users of this
// header need not include the shell headers.
class CommandTable;
class AppServices;

// Holds either the record or a message for the caller. Test it before reading the record.
template <class T>
using GitHubOutcome = std::expected<T, std::string>;

GitHubOutcome<GitHubConnectionModeState> github_connection_mode_get();
GitHubOutcome<GitHubConnectionModeState> github_connection_mode_save(GitHubConnectionMode mode);

GitHubOutcome<GitHubAppConnectStartResult> github_connection_start(AppServices& app, std::string user_id);
GitHubOutcome<GitHubAppConnectionStatus> github_connection_status(std::string user_id);
GitHubOutcome<GitHubAppConnectionStatus> github_connection_reset(std::string user_id);

GitHubOutcome<GitHubPersonalConnectStartResult> github_personal_connection_start(AppServices& app,
                                                                                 std::string user_id);
GitHubOutcome<GitHubPersonalConnectionStatus> github_personal_connection_status(std::string user_id);

GitHubOutcome<GitHubRepositoryListResult> github_repositories_list(std::string user_id);
GitHubOutcome<GitHubRepositorySelectResult> github_repository_select(std::string user_id,
                                                                     std::int64_t repository_id);

GitHubOutcome<GitHubProjectListResult> github_projects_list(std::string user_id);
// Most parameters are strings passed by position, so a change of order here must be repeated in
// the definition, in the request it fills and in the args of its registration.
GitHubOutcome<GitHubProjectAutomationSaveResult> github_project_automation_save(
    std::string user_id, std::string project_id, std::string status_field_id,
    std::string ready_status_option_id, std::string in_progress_status_option_id, std::string review_status_option_id,
    std::optional<std::string> done_status_option_id, std::string main_branch, std::string branch_name_pattern,
    std::string assignee_login, std::string pull_request_mode, bool pull_request_draft,
    std::string review_transition_mode, std::string done_transition_mode);

GitHubOutcome<GitHubTaskPollResult> github_project_tasks_poll(std::string user_id);
GitHubOutcome<GitHubTaskClaimResult> github_project_task_claim(std::string user_id,
                                                               std::string project_item_id);
// An empty issue_number is allowed and passed on as such.
GitHubOutcome<GitHubTaskReviewResult> github_project_task_unclaim(std::string user_id,
                                                                  std::optional<std::int32_t> issue_number);
GitHubOutcome<GitHubTaskReviewResult> github_project_task_done(std::string user_id,
                                                               std::optional<std::int32_t> issue_number);

// A command can be called by name only after this has run on the table in use.
void register_github_commands(CommandTable& table);

}  // namespace bv
