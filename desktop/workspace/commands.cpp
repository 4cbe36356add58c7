#include "desktop/workspace/commands.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/scan_cache.hpp"
#include "desktop/workspace/trust.hpp"

namespace bv {

namespace {

std::expected<WorkspaceSummary, std::string> workspace_open(CallContext& ctx, std::string path) {
  return open_and_remember_workspace(path, ctx.state);
}

// Runs on a worker thread: the folder chooser blocks it until the user picks or cancels.
std::expected<std::optional<WorkspaceSummary>, std::string> workspace_pick_folder(CallContext& ctx) {
  auto folder = ctx.app.pick_folder("Open workspace");
  if (!folder) return std::optional<WorkspaceSummary>{};
  // The chooser hands back local folders as absolute paths; anything else (a URI of a remote
  // location) cannot be opened as a workspace.
  if (folder->empty() || folder->front() != '/')
    return std::unexpected(fmt("selected folder is not a local path: {}", echoed(*folder)));
  auto summary = open_and_remember_workspace(*folder, ctx.state);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return std::optional<WorkspaceSummary>(std::move(*summary));
}

std::expected<std::vector<WorkspaceSummary>, std::string> workspace_recent(CallContext&) {
  return read_recent_workspaces();
}

std::expected<std::vector<WorkspaceSummary>, std::string> workspace_forget(CallContext&, std::string workspace_id) {
  return forget_workspace(workspace_id);
}

std::expected<WorkspaceScanResult, std::string> workspace_scan(CallContext& ctx, std::string workspace_id) {
  return scan_and_cache_workspace(ctx.state, workspace_id);
}

std::expected<std::optional<WorkspaceScanResult>, std::string> workspace_scan_cached(CallContext& ctx,
                                                                                    std::string workspace_id) {
  return cached_workspace_scan(ctx.state, workspace_id);
}

std::expected<WorkspaceTrust, std::string> workspace_trust_get(CallContext&, std::string workspace_id) {
  return get_workspace_trust(workspace_id);
}

std::expected<WorkspaceTrust, std::string> workspace_trust_save(CallContext&, std::string workspace_id, bool trusted) {
  return save_workspace_trust(workspace_id, trusted);
}

std::expected<OnboardingProfile, std::string> onboarding_get(CallContext&) { return read_onboarding_profile(); }

std::expected<OnboardingProfile, std::string> onboarding_save(CallContext&, OnboardingProfile profile) {
  return save_onboarding_profile(std::move(profile));
}

}  // namespace

void register_workspace_commands(CommandTable& t) {
  t.add(command<workspace_open>("workspace_open", Mode::Sync, arg<std::string>("path")));
  t.add(command<workspace_pick_folder>("workspace_pick_folder", Mode::Async));
  t.add(command<workspace_recent>("workspace_recent", Mode::Sync));
  t.add(command<workspace_forget>("workspace_forget", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<workspace_scan>("workspace_scan", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<workspace_scan_cached>("workspace_scan_cached", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<workspace_trust_get>("workspace_trust_get", Mode::Sync, arg<std::string>("workspaceId")));
  t.add(command<workspace_trust_save>("workspace_trust_save", Mode::Sync, arg<std::string>("workspaceId"),
                                      arg<bool>("trustedForLocalExecution")));
  t.add(command<onboarding_get>("onboarding_get", Mode::Sync));
  t.add(command<onboarding_save>("onboarding_save", Mode::Sync, arg<OnboardingProfile>("profile")));
}

}  // namespace bv
