#pragma once
// The short Git status a scan records: the branch, whether anything is uncommitted, and the
// remote "origin" with its hosting service. Best effort: it never fails; a folder that is no
// working copy, a missing `git` or any Git failure leaves the fields empty.

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "core/scan_records.hpp"

namespace bv {

// `git status --porcelain=v1 --branch` and `git config --get remote.origin.url` on the canonical
// workspace root (named with "-C"), through the shared git process spec (no fsmonitor, no
// password prompt). Both start on threads of their own when the object is made, so a scan walks
// the folder while git works; `collect` waits for them (so does the destructor when `collect`
// was never called: no git child outlives the object). Unlike every other git child, the status
// runs without GIT_OPTIONAL_LOCKS=0: git takes the index lock only when it is free and writes the
// index it refreshed, so the next status is fast again after files were touched or checked out.
class GitStatusQueries {
 public:
  explicit GitStatusQueries(const std::filesystem::path& root);
  ~GitStatusQueries();
  GitStatusQueries(const GitStatusQueries&) = delete;
  GitStatusQueries& operator=(const GitStatusQueries&) = delete;

  // The summary; call once.
  GitStatusSummary collect();

 private:
  std::future<std::optional<std::string>> status_;
  std::future<std::optional<std::string>> remote_;
};

// Both queries, started and collected at once.
GitStatusSummary git_status_summary(const std::filesystem::path& root);

// The branch of a porcelain v1 status header ("## main...origin/main [ahead 2]" gives "main"),
// or none when the first line is no header.
std::optional<std::string> branch_from_status_header(std::string_view status_output);

// True when the status output has a line after its first one.
bool status_lists_changes(std::string_view status_output);

// An http(s) URL without its user information ("https://user:token@host/x" gives
// "https://host/x"), so a token never reaches a scan; other URLs unchanged.
std::string strip_url_credentials(std::string_view url);

// "GitHub", "GitLab" or "Bitbucket" when the URL names the public host (case-sensitive substring).
std::optional<std::string> remote_host_of(std::string_view url);

}  // namespace bv
