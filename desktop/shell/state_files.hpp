#pragma once
// Every state file of the data directory, once: its name, how messages call it and whether it
// belongs to the control plane the app is connected to. Each subsystem declares its typed
// StateFile<T> on one of these; the environment switch and reset delete the control plane's, in
// this order.

#include <span>
#include <string_view>

#include "desktop/shell/state_file.hpp"

namespace bv::state_files {

// ---- the app's own ----
inline constexpr StateFileSpec audit_events{.name = "audit-events.json", .label = "audit events"};
inline constexpr StateFileSpec execution_policy{.name = "execution-policy.json", .label = "execution policy"};
inline constexpr StateFileSpec control_plane_settings{.name = "control-plane-settings.json",
                                                      .label = "control plane settings"};
inline constexpr StateFileSpec desktop_auth_session{.name = "desktop-auth-session.json",
                                                    .label = "desktop auth session"};
inline constexpr StateFileSpec developer_options_access{.name = "developer-options-access.json",
                                                        .label = "developer options access"};
inline constexpr StateFileSpec recent_workspaces{.name = "recent-workspaces.json", .label = "recent workspaces"};
inline constexpr StateFileSpec workspace_trust{.name = "workspace-trust.json", .label = "workspace trust"};
inline constexpr StateFileSpec onboarding_profile{.name = "onboarding-profile.json", .label = "onboarding profile",
                                                  .reading = StateReading::ParsedValue};
// One per workspace, keyed by the hash of its id.
inline constexpr StateFileSpec workspace_scan_cache{
    .name = "workspace-scans/scan-{}.json",
    .label = "workspace scan cache",
    .create_dir_message = "failed to create workspace scan cache directory"};
// One per working copy, keyed by the hash of its folder: a patch run from just before git writes
// until its record is written. It guards the user's files, so an environment switch keeps it.
inline constexpr StateFileSpec patch_run_journal{.name = "patch-runs/run-{}.json",
                                                 .label = "patch run journal",
                                                 .create_dir_message = "failed to create patch run journal directory"};

// ---- the control plane's ----
inline constexpr StateFileSpec github_connection_mode{.name = "github-connection-mode.json",
                                                      .label = "GitHub connection mode",
                                                      .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_workspace_links{.name = "github-active-task-workspaces.json",
                                                           .label = "active task workspace links",
                                                           .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_work_plans{.name = "github-active-task-work-plans.json",
                                                      .label = "active task work plans",
                                                      .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_feedback_work_plans{.name = "github-active-task-feedback-work-plans.json",
                                                               .label = "active task feedback work plans",
                                                               .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_file_context_packs{.name = "github-active-task-file-context-packs.json",
                                                              .label = "active task file context packs",
                                                              .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_implementation_proposals{
    .name = "github-active-task-implementation-proposals.json",
    .label = "active task implementation proposals",
    .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_feedback_fix_proposals{
    .name = "github-active-task-feedback-fix-proposals.json",
    .label = "active task feedback fix proposals",
    .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_patch_previews{.name = "github-active-task-patch-previews.json",
                                                          .label = "active task patch previews",
                                                          .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec active_task_pull_request_proposals{
    .name = "github-active-task-pull-request-proposals.json",
    .label = "active task pull request proposals",
    .owner = StateOwner::ControlPlane};
inline constexpr StateFileSpec action_queue{.name = "action-queue.json",
                                            .label = "action queue",
                                            .owner = StateOwner::ControlPlane,
                                            .clear_label = "approval queue"};
inline constexpr StateFileSpec execution_records{.name = "execution-records.json",
                                                 .label = "execution records",
                                                 .owner = StateOwner::ControlPlane};
// One per control plane installation, keyed by its scope.
inline constexpr StateFileSpec control_plane_event_sync{.name = "control-plane-event-sync/{}.json",
                                                        .label = "control plane sync state",
                                                        .owner = StateOwner::ControlPlane,
                                                        .clear_label = "control plane event sync state"};

// All of the above, the control plane's in the order the switch deletes them.
std::span<const StateFileSpec* const> all();

}  // namespace bv::state_files

namespace bv {

// The scan cache file of one workspace, named by the hash of its id.
PathResult workspace_scan_cache_path(std::string_view workspace_id);

}  // namespace bv
