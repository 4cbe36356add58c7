#include "desktop/workspace/commands.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/scan_cache.hpp"
#include "desktop/workspace/trust.hpp"

namespace bv {

namespace {

std::expected<WorkspaceSummary, std::string> workspace_open(AppState& state, std::string path) {
  return open_and_remember_workspace(path, state);
}

// Runs on a worker thread: the folder chooser blocks it until the user picks or cancels.
std::expected<std::optional<WorkspaceSummary>, std::string> workspace_pick_folder(AppState& state, AppServices& app) {
  auto folder = app.pick_folder("Open workspace");
  if (!folder) return std::optional<WorkspaceSummary>{};
  // The chooser hands back local folders as absolute paths; anything else (a URI of a remote
  // location) cannot be opened as a workspace.
  if (folder->empty() || folder->front() != '/')
    return std::unexpected(fmt("selected folder is not a local path: {}", echoed(*folder)));
  return std::optional<WorkspaceSummary>(BV_TRY(open_and_remember_workspace(*folder, state)));
}

}  // namespace

void register_workspace_commands(CommandTable& t) {
  t.add(command<workspace_open>("workspace_open", Mode::Sync, arg<std::string>("path")));
  t.add(command<workspace_pick_folder>("workspace_pick_folder", Mode::Async));
  t.add(command<read_recent_workspaces>("workspace_recent", Mode::Sync));
  t.add(command<forget_workspace>("workspace_forget", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<scan_and_cache_workspace>("workspace_scan", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<cached_workspace_scan>("workspace_scan_cached", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<get_workspace_trust>("workspace_trust_get", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<save_workspace_trust>("workspace_trust_save", Mode::Sync, arg<std::string>("workspaceId"),
                                      arg<bool>("trustedForLocalExecution")));
  t.add(command<read_onboarding_profile>("onboarding_get", Mode::Sync));
  t.add(command<save_onboarding_profile>("onboarding_save", Mode::Sync, arg<OnboardingProfile>("profile")));
}

}  // namespace bv
