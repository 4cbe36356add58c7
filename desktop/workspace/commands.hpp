#pragma once

namespace bv {
class CommandTable;
// workspace_open, workspace_pick_folder, workspace_recent, workspace_forget, workspace_scan,
// workspace_scan_cached,
// workspace_trust_get, workspace_trust_save, onboarding_get, onboarding_save.
void register_workspace_commands(CommandTable& table);
}  // namespace bv
