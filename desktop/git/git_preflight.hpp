#pragma once
// The branch preflight: what preparing the task branch would do in a workspace (nothing, switch
// to the existing branch, or create it from an up-to-date base), with the blockers that forbid
// queueing it and the warnings that explain what approval will run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/git_records.hpp"
#include "desktop/git/git_queries.hpp"

namespace bv {

// The texts are passed already normalised: the branch names through
// `normalized_git_branch_name`, the repository through `normalized_github_repository`.
std::expected<GitBranchPreflightResult, std::string> git_branch_preflight(std::string_view workspace_id,
                                                                          const GitPath& root,
                                                                          std::string_view target_branch,
                                                                          std::string_view base_branch,
                                                                          std::string_view expected_repository);

// The two halves of the preflight: what the checkout looks like (the arguments, the current
// branch, a clean tree, which branches and remote refs exist, how far the base is ahead and
// behind, the origin), and what follows from that (operation, blockers, warnings, whether it can
// be queued), without git.
std::expected<GitBranchPreflightResult, std::string> gather_branch_preflight_facts(
    std::string_view workspace_id, const GitPath& root, std::string_view target_branch, std::string_view base_branch,
    std::string_view expected_repository);
GitBranchPreflightResult judge_branch_preflight(GitBranchPreflightResult facts);

// "{workspace}-git-branch-{FNV-1a 64 of the target, 16 hex digits}".
std::string git_branch_action_id(std::string_view workspace_id, std::string_view target_branch);
std::string git_branch_action_description(const GitBranchPreflightResult& preflight, std::uint64_t issue_number,
                                          std::string_view issue_title);
std::expected<GitOperationKind, std::string> git_operation_kind_from_preflight(std::string_view operation);

// How much an `origin` complaint explains: the short form for the commit and push paths, the
// long one for the branch preflight and the patch readiness check.
enum class OriginErrorForm { brief, full };
// The message for an `origin` that is missing (none) or not a GitHub address (the URL).
std::string origin_remote_error(const std::optional<std::string>& url, OriginErrorForm form);

}  // namespace bv
