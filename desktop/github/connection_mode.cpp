/*
 * Keeps the chosen connection mode in one state file, which reading and saving both reach through
 * kModeFile. Saving stamps the mode with the current time and returns that state only once the
 * write has succeeded.
 */
#include "desktop/github/connection_mode.hpp"

#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {
constexpr StateFile<GitHubConnectionModeState> kModeFile{state_files::github_connection_mode};
}  // namespace

PathResult github_connection_mode_path() { return kModeFile.path(); }

std::expected<GitHubConnectionModeState, std::string> read_github_connection_mode() {
  return kModeFile.read();
}

std::expected<GitHubConnectionModeState, std::string> save_github_connection_mode(GitHubConnectionMode mode) {
  // The time is taken before any file is touched.
  GitHubConnectionModeState state{mode, unix_timestamp()};
  BV_TRY(kModeFile.write(state));
  return state;
}

}  // namespace bv
