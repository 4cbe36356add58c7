#pragma once
// Opened workspaces: the summary of a folder, the in-memory registry of the workspaces opened
// since start-up, the recent list ("recent-workspaces.json", newest first, at most 12), and
// `workspace_path`, the one way every subsystem turns a workspace id into its folder.
//
// Ids from the page go through normalized_workspace_id (core/workspace_records.hpp) first.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "automation/invocation_rules.hpp"
#include "core/workspace_records.hpp"

namespace bv {

struct AppState;

inline constexpr size_t kRecentWorkspaceCap = 12;

// The root folder of an open or recent workspace, as text. `workspace_id` is used exactly as
// given (no trimming). A registered id answers from memory without touching the disk; otherwise
// the id's recent entry is reopened, registered and moved to the front of the recent list.
// Failures: "workspace registry is unavailable", the recent list's read/parse message,
// "workspace '{id}' is not open", the reopening's message (such as "workspace path does not
// exist: {path}"), "recent workspace path no longer matches workspace '{id}'", or the message
// of remembering the reopened entry.
std::expected<std::string, std::string> workspace_path(AppState& state, std::string_view workspace_id);

// The folder `workspace_path` answers, with the same failures, changing nothing: a recent entry
// is neither registered nor moved to the front of the recent list. For a command that may still
// refuse after it has found the folder.
std::expected<std::string, std::string> find_workspace_path(AppState& state, std::string_view workspace_id);

// The summary of a folder: canonical root, id, name, whether it holds ".git", opened now. Only
// reads the file system; registers and remembers nothing.
AutomationResult<WorkspaceSummary> open_workspace_summary(const std::filesystem::path& path);

// Maps the summary's id to its path in the registry.
std::expected<void, std::string> register_workspace(const WorkspaceSummary& summary, AppState& state);

// Puts the summary at the front of the recent list, replacing the entry of the same id.
std::expected<void, std::string> remember_workspace(WorkspaceSummary summary);

// Opens, registers and remembers a folder; the body of workspace_open and the folder picker.
std::expected<WorkspaceSummary, std::string> open_and_remember_workspace(const std::filesystem::path& path,
                                                                         AppState& state);

std::expected<std::vector<WorkspaceSummary>, std::string> read_recent_workspaces();
std::expected<void, std::string> write_recent_workspaces(const std::vector<WorkspaceSummary>& workspaces);

// Removes the id's recent entry and its scan cache file; returns the recent list as written.
// The registry keeps the id, and trust, audit events and queued actions stay.
std::expected<std::vector<WorkspaceSummary>, std::string> forget_workspace(std::string_view workspace_id);

}  // namespace bv
