#pragma once
// The pull request of the active task, in two steps: a local draft of its title and body from a
// fixed template (no AI), stored as the task's proposal with what still stands in the way; then,
// once nothing blocks, the creation queued as an approval-gated remote action. Neither step
// contacts GitHub.

#include <expected>
#include <string>
#include <string_view>

#include "core/action_records.hpp"
#include "core/active_task_pipeline_records.hpp"
#include "core/active_task_records.hpp"
#include "core/github_records.hpp"

namespace bv {

struct AppState;

// A login as a pull request body writes it: "@" and the login without its leading "@"s, or
// "unassigned" when nothing is left.
std::string github_login_markdown(std::string_view login);

// The body template: summary, scope, attribution, validation and the closing reference.
std::string active_task_pull_request_body(const GitHubActiveTask& task, const ActiveTaskPushPreflight& preflight);

// The draft on a push preflight already taken: blockers (branch not pushed, remote mismatch),
// warnings (uncommitted changes). Fails only on the ids.
std::expected<ActiveTaskPullRequestProposal, std::string> build_active_task_pull_request_proposal(
    const GitHubActiveTask& task, const ActiveTaskPushPreflight& preflight, bool draft);

// `github_active_task_pr_proposal_draft`: push preflight, build, store, return.
std::expected<ActiveTaskPullRequestProposal, std::string> github_active_task_pr_proposal_draft(
    AppState& state, const GitHubActiveTask& task, std::string_view workspace_id, bool draft);

// `github_active_task_pr_proposal_queue`: trusts the record it is given apart from its blockers
// and names; its warnings are not consulted.
std::expected<ActionQueueItem, std::string> github_active_task_pr_proposal_queue(
    const ActiveTaskPullRequestProposal& proposal);

}  // namespace bv
