#pragma once
// How the user chose to connect GitHub, kept in "github-connection-mode.json". Only stored and
// returned: no command decides anything by it.

#include <expected>
#include <string>
#include <string_view>

#include "desktop/github/connection_records.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

PathResult github_connection_mode_path();

// The stored state, or organizationApp with updatedAt 0 when there is no file (nothing is
// written then).
std::expected<GitHubConnectionModeState, std::string> read_github_connection_mode();

// Writes `mode` with the current time over the whole file and returns what was written.
std::expected<GitHubConnectionModeState, std::string> save_github_connection_mode(GitHubConnectionMode mode);

}  // namespace bv
