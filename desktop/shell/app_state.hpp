#pragma once
// The single managed state of the application: created once at start-up, never replaced, handed
// to command handlers by reference. Each member sits behind its own mutex; hold a lock briefly,
// never across a network call or a child process, and never both at once. The data directory and
// the git trust check are set at start-up, before the first command, and only read afterwards.

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "automation/git_runner.hpp"
#include "core/desktop_auth.hpp"
#include "desktop/shell/closing_runs.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// Workspace id → canonical root folder of the workspaces opened since start-up.
struct WorkspaceRegistry {
  std::map<std::string, std::string> roots;
};

struct AppState {
  std::shared_ptr<Guarded<WorkspaceRegistry>> workspace_registry = std::make_shared<Guarded<WorkspaceRegistry>>();
  std::shared_ptr<Guarded<DesktopAuthState>> desktop_auth = std::make_shared<Guarded<DesktopAuthState>>();
  // Where every command's state files live: by default the data directory of the thread that
  // makes the state (the environment's at start-up, a test's temporary one in a test).
  DataDir data_dir = current_data_dir();
  // Whether the user trusts a workspace for git to run what its own configuration names; each
  // command's git calls ask it (empty: nothing is trusted).
  GitWorkspaceTrust git_trust;
  // Requested once, when the window has closed: an approved command that still runs is stopped
  // (and recorded as stopped) before the process ends.
  std::stop_source window_closing;
  // The runs outside the lines of executions and scans that the closing waits for.
  std::shared_ptr<ClosingRuns> closing_runs = std::make_shared<ClosingRuns>();
};

}  // namespace bv
