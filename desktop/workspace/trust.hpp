#pragma once
// Trust for local execution, per workspace id, in "workspace-trust.json" (newest first, at most
// 200 entries). Keyed by id alone: trust neither opens nor resolves the workspace.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "automation/git_runner.hpp"
#include "core/workspace_records.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

inline constexpr size_t kWorkspaceTrustCap = 200;

std::expected<std::vector<WorkspaceTrust>, std::string> read_workspace_trust();

// The first entry of the id (exact comparison), else the untrusted default of the id.
WorkspaceTrust workspace_trust_for(std::string_view workspace_id, const std::vector<WorkspaceTrust>& entries);

// Whether approved local work may run in the workspace; the id is used as given. A trust file
// that cannot be read or parsed answers its message, never false or true.
std::expected<bool, std::string> workspace_is_trusted(std::string_view workspace_id);

// The stored entry of the normalised id, or its untrusted default.
std::expected<WorkspaceTrust, std::string> get_workspace_trust(std::string_view workspace_id);

// Stores the new entry at the front (newest first), appends a workspaceTrustUpdated audit event
// and returns the entry. When the list exceeds the cap the oldest other entries are dropped;
// the entry just saved always stays.
std::expected<WorkspaceTrust, std::string> save_workspace_trust(std::string_view workspace_id, bool trusted);

// Whether the user trusts the workspace whose root folder this is (its id is the folder's text,
// or that of its canonical form); a trust file that cannot be read trusts nothing.
bool workspace_folder_is_trusted(const std::filesystem::path& root);

// The git runner's trust check: workspace_folder_is_trusted with the trust file of `dir`, on
// whichever thread asks.
GitWorkspaceTrust git_trust_in(DataDir dir);

}  // namespace bv
