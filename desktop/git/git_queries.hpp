#pragma once
// Read-only questions to a workspace's working copy, each answered by one `git` run in the
// workspace root folder. Every failure is one message text, passed on unchanged by callers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git_records.hpp"

namespace bv {

using GitPath = std::filesystem::path;

// Runs `git first second` and returns its standard output untrimmed.
std::expected<std::string, std::string> run_git_read_only(const GitPath& root, std::string_view first,
                                                          std::string_view second);

// The current branch; none on a detached HEAD.
std::expected<std::optional<std::string>, std::string> git_current_branch(const GitPath& root);
// True when `git status` reports nothing (untracked files make the tree not clean).
std::expected<bool, std::string> git_working_tree_clean(const GitPath& root);
std::expected<bool, std::string> git_ref_exists(const GitPath& root, std::string_view ref);
std::expected<bool, std::string> git_local_branch_exists(const GitPath& root, std::string_view branch);
// The upstream of the current branch ("origin/main"); none when it has none.
std::expected<std::optional<std::string>, std::string> git_upstream_branch(const GitPath& root);
std::expected<std::optional<std::string>, std::string> git_origin_remote_url(const GitPath& root);
// Every value of a configuration key, in the order git reads them (`git config --get-all`);
// none when the key is not set.
std::expected<std::vector<std::string>, std::string> git_config_values(const GitPath& root, std::string_view key);
// Where `git push origin` sends, every address with git's rewriting applied
// (`git remote get-url --push --all origin`).
std::expected<std::vector<std::string>, std::string> git_origin_push_urls(const GitPath& root);
// An address with the url.<base>.insteadOf rules applied, as a fetch would use it
// (`git ls-remote --get-url`); talks to no remote.
std::expected<std::string, std::string> git_url_with_instead_of(const GitPath& root, std::string_view url);
// The names of the configured remotes, as `git remote` lists them.
std::expected<std::vector<std::string>, std::string> git_remote_names(const GitPath& root);

struct GitAheadBehind {
  std::uint64_t left_only = 0;   // reachable from the left revision only
  std::uint64_t right_only = 0;  // reachable from the right revision only
  bool operator==(const GitAheadBehind&) const = default;
};
std::expected<GitAheadBehind, std::string> git_ahead_behind(const GitPath& root, std::string_view left,
                                                            std::string_view right);

// Every file that differs from HEAD or is untracked, sorted by path (bytes, ascending), with
// line counts where git gives them.
std::expected<std::vector<GitChangedFileSummary>, std::string> git_changed_files(const GitPath& root);

// An unsigned decimal (one leading "+" allowed), with the integer reader's messages:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::expected<std::uint64_t, std::string> parse_git_count(std::string_view text, std::uint64_t max);

}  // namespace bv
