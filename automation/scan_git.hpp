#pragma once
// The short Git status a scan records: the branch, whether anything is uncommitted, and the
// remote "origin" with its hosting service. Best effort: it never fails; a folder that is no
// working copy, a missing `git` or any Git failure leaves the fields empty.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_records.hpp"

namespace bv {

// How long each git query of a scan may take; then its process group is killed and reaped and
// the scan goes on without its answer.
inline constexpr std::chrono::seconds kScanGitTimeout{30};

struct GitStatusOptions {
  std::chrono::milliseconds timeout = kScanGitTimeout;
  // Set when the status query must not run because Git would read this file, which is not a
  // regular file (a named pipe would hold it for ever): the path as the risk names it.
  std::optional<std::string> unreadable_ignore_file;
};

// The summary, and why parts of it may be missing: a risk text per query that timed out ("git
// status timed out after 30 seconds. ...") or that was not run.
struct GitStatusProbe {
  GitStatusSummary summary;
  std::vector<std::string> problems;
};

// Runs `git status --porcelain=v1 --branch` and `git config --get remote.origin.url` on the canonical
// workspace root (named with "-C"), one after the other, through the one git runner (no
// fsmonitor, no optional locks, no password prompt, and for a workspace the user has not
// trusted, nothing its own configuration names: automation/git_runner.hpp).
GitStatusProbe probe_git_status(const std::filesystem::path& root, const GitStatusOptions& options);

// The summary of probe_git_status with the default options.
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
