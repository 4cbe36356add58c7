#pragma once
// The short Git status a scan records: the branch, whether anything is uncommitted, and the
// remote "origin" with its hosting service. Best effort: it never fails; a folder that is no
// working copy, a missing `git` or any Git failure leaves the fields empty.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "automation/git_runner.hpp"
#include "core/scan_records.hpp"

namespace bv {

// How long each git query of a scan may take; then its process group is killed and reaped and
// the scan goes on without its answer.
inline constexpr std::chrono::seconds kScanGitTimeout{30};

// The summary, and why parts of it may be missing: a risk text per query that timed out ("git
// status timed out after 30 seconds. ...") or that was not run.
struct GitStatusProbe {
  GitStatusSummary summary;
  std::vector<std::string> problems;
};

// `git status --porcelain=v1 --branch` and `git config --get remote.origin.url` on the canonical
// workspace root (named with "-C"), through the one git runner (no fsmonitor, no password
// prompt, each query limited to `timeout`, and for a workspace the user has not trusted, nothing
// its own configuration names: automation/git_runner.hpp; the trust and the workspace's filter
// drivers are asked once for both queries). Both start on threads of their own
// when the object is made, so a scan walks the folder while git works; `collect` waits for them.
// The destructor stops what still runs and waits for it, so no git child outlives the object.
// The git groups hold what the calling thread's groups hold (automation/group_guard.hpp: the
// working copy's lock, taken for the scan), as if the calling thread had started them.
// Unlike every other git child, the status takes git's optional locks unless told not to: git
// takes the index lock only when it is free and writes the index it refreshed, so the next status
// is fast again after files were touched or checked out.
class GitStatusQueries {
 public:
  // `git_started`, when set, is called once each git the queries run has started, before its
  // time limit starts (ScanOptions::git_started).
  explicit GitStatusQueries(const std::filesystem::path& root, std::chrono::milliseconds timeout = kScanGitTimeout,
                            bool take_optional_locks = true, std::function<void()> git_started = {});
  ~GitStatusQueries();
  GitStatusQueries(const GitStatusQueries&) = delete;
  GitStatusQueries& operator=(const GitStatusQueries&) = delete;

  // The summary; call once. `unreadable_ignore_file` names (as the risk text names it) an ignore
  // file that Git would read but that is no regular file: a named pipe would hold the status for
  // ever, so the status is stopped, its answer left out, and the problem says why.
  GitStatusProbe collect(const std::optional<std::string>& unreadable_ignore_file = std::nullopt);

  // What one query left: its output when it ran and exited with 0, and the risk text when it
  // timed out.
  struct Answer {
    std::optional<std::string> output;
    std::optional<std::string> problem;
  };

 private:
  std::stop_source stop_status_;
  std::stop_source stop_remote_;
  std::stop_source stop_guard_;
  // The descriptors the calling thread's groups hold, held by the queries' groups too.
  std::vector<int> held_;
  // Whether the workspace is trusted and, when not, its filter drivers: asked once for both
  // queries (automation/git_runner.hpp).
  std::shared_future<GitWorkspaceGuard> guard_;
  std::future<Answer> status_;
  std::future<Answer> remote_;
};

// The summary of both queries with the default time limit.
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
