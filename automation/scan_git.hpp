#pragma once
// The short Git status a scan records: the branch, whether anything is uncommitted, and the
// remote "origin" with its hosting service. Best effort: it never fails; a folder that is no
// working copy, a missing `git` or any Git failure leaves the fields empty.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/scan_records.hpp"

namespace bv {

// Runs `git status --porcelain=v1 --branch` and `git remote get-url origin` on the canonical
// workspace root (named with "-C"), one after the other, through the shared git process spec
// (no fsmonitor, no optional locks, no password prompt).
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
