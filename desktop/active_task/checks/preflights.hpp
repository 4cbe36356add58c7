#pragma once
// Whether the task branch can be prepared, and whether it can be pushed. Both only read: git
// commands that change nothing, never a fetch (the origin is judged from the local
// remote-tracking refs, and a warning says so).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_pipeline_records.hpp"
#include "core/git_records.hpp"
#include "core/github_records.hpp"

namespace bv {

struct AppState;

// `github_active_task_branch_preflight`: the arguments checked (the workspace id, the target and
// base branch names by git, the repository, the workspace's folder, then both names against the
// safe-name rule with the folder's remotes), then the branch preflight of the folder, returned as
// it is. The branch queue checks its arguments through this too.
std::expected<GitBranchPreflightResult, std::string> github_active_task_branch_preflight(
    AppState& state, std::string_view workspace_id, std::string_view target_branch, std::string_view base_branch,
    std::string_view expected_repository);

// What the push preflight looks at, gathered from git.
struct PushPreflightFacts {
  std::optional<std::string> current_branch;
  std::string base_branch;  // "main" or "master"
  std::optional<std::string> origin_url;
  bool working_tree_clean = false;
  std::optional<std::string> upstream;
  bool remote_branch_exists = false;
  // Whether a comparison ref was found; the counts are 0 without one.
  bool has_comparison = false;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  // "Pushes to {} (rewritten by url.insteadOf)" for each address a rewrite sends elsewhere.
  std::vector<std::string> push_rewrites;
};

// The push preflight on gathered facts: blockers (origin, branch, clean tree, comparison),
// warnings (nothing ahead, remote branch missing, where a rewrite sends the push, no fetch),
// `canQueue`.
ActiveTaskPushPreflight judge_push_preflight(const PushPreflightFacts& facts, const GitHubActiveTask& task,
                                             std::string workspace_id, std::string expected_repository,
                                             std::string task_branch);

// `github_active_task_push_preflight`; also the gate of the push queue and a source of the pull
// request proposal's blockers.
std::expected<ActiveTaskPushPreflight, std::string> active_task_push_preflight(AppState& state,
                                                                               const GitHubActiveTask& task,
                                                                               std::string_view workspace_id);

}  // namespace bv
