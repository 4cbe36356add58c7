#include "desktop/github/connection_mode.hpp"

#include "core/text.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

PathResult github_connection_mode_path() { return app_data_path(kGitHubConnectionModeFile); }

std::expected<GitHubConnectionModeState, std::string> read_github_connection_mode() {
  return read_state<GitHubConnectionModeState>(github_connection_mode_path(), kGitHubConnectionModeLabel,
                                               GitHubConnectionModeState{});
}

std::expected<GitHubConnectionModeState, std::string> save_github_connection_mode(GitHubConnectionMode mode) {
  // The time is taken before any file is touched.
  GitHubConnectionModeState state{mode, unix_timestamp()};
  auto written = write_state(github_connection_mode_path(), kGitHubConnectionModeLabel, state);
  if (!written) return std::unexpected(std::move(written.error()));
  return state;
}

}  // namespace bv
