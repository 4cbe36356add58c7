#pragma once
// GitHub repository names, remote URLs, branch names, commit messages and commit paths: the
// checks every Git step passes before it is queued, previewed or run.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git_records.hpp"

namespace bv {

// Full Unicode lower-casing (special casings included).
std::string lowercase_text(std::string_view text);

// The GitHub web host, as it appears in remote URLs.
inline constexpr std::string_view kGitHubHost = "github.com";

// "owner/repo" in lower case, or "expected repository must use owner/repo format".
std::expected<std::string, std::string> normalized_github_repository(std::string_view value);
// The "owner/repo" of a GitHub remote URL (scp-like SSH, ssh://, https://, http://); none for
// any other URL.
std::optional<std::string> github_repository_from_remote(std::string_view url);

// The trimmed branch name once `git check-ref-format --branch` accepts it; errors begin with
// `label` ("target branch", "base branch").
std::expected<std::string, std::string> normalized_git_branch_name(std::string_view value, std::string_view label);
// Whether a task branch name could pass for something it is not: a name beginning with "refs/"
// (git would file it under refs/heads/refs/…), with a remote's name and "/" ("origin/main"),
// "@" alone (HEAD), or one holding a Unicode format character (Cf: the bidirectional controls
// among them) or a dash that is not ASCII's. `remotes` are the repository's remote names;
// "origin" is always counted. Answers "{label} {name} is not a safe branch name" with every
// character outside printable ASCII written as \u{hex}, or none for a safe name. Pure.
std::optional<std::string> unsafe_branch_name(std::string_view name, std::string_view label,
                                              const std::vector<std::string>& remotes);

// unsafe_branch_name against the remotes configured in `root` (listed only for a name with a
// "/" that is otherwise safe), as an error.
std::expected<void, std::string> require_safe_branch_name(const std::filesystem::path& root, std::string_view name,
                                                          std::string_view label);

// One line of at most 180 characters, without bidirectional controls.
std::expected<std::string, std::string> normalized_commit_message(std::string_view message);
// Cleaned, checked and de-duplicated workspace-relative paths; at least one.
std::expected<std::vector<std::string>, std::string> normalize_git_file_paths(const std::vector<std::string>& paths);
// A normalised copy of the step, or the first error met.
std::expected<GitOperationInvocation, std::string> normalized_git_operation(const GitOperationInvocation& operation);

}  // namespace bv
