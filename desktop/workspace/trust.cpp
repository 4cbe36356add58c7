/*
 * Records which workspaces are trusted for local execution in one state file and answers queries
 * by id or by folder. A workspace without an entry counts as untrusted. Saving replaces the entry
 * within a single update of the list, then appends an audit event.
 */
#include "desktop/workspace/trust.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/list_cap.hpp"
#include "core/stored_ids.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {
constexpr StateFile<std::vector<WorkspaceTrust>> kTrustFile{state_files::workspace_trust};
}  // namespace

std::expected<std::vector<WorkspaceTrust>, std::string> read_workspace_trust() {
  return kTrustFile.read();
}

// Ids are compared exactly, so callers pass them already normalized. The fallback's zero update
// time marks a workspace with no saved decision.
WorkspaceTrust workspace_trust_for(std::string_view workspace_id, const std::vector<WorkspaceTrust>& entries) {
  for (const auto& e : entries)
    if (e.workspace_id == workspace_id) return e;
  return WorkspaceTrust{std::string(workspace_id), false, std::nullopt, 0};
}

std::expected<bool, std::string> workspace_is_trusted(std::string_view workspace_id) {
  auto entries = BV_TRY(read_workspace_trust());
  return workspace_trust_for(workspace_id, entries).trusted_for_local_execution;
}

// Answers false when the list cannot be read, so an error never grants trust.
bool workspace_folder_is_trusted(const std::filesystem::path& root) {
  auto entries = read_workspace_trust();
  if (!entries) return false;
  auto trusted = [&](const std::filesystem::path& folder) {
    return workspace_trust_for(workspace_id(json::lossy_utf8(folder.native())), *entries).trusted_for_local_execution;
  };
  // The path as given is tried first, then its resolved form: with /a/link pointing to /b/app,
  // trust saved for /b/app also covers /a/link. A path that cannot be resolved has only the first
  // try.
  if (trusted(root)) return true;
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  return !ec && canonical != root && trusted(canonical);
}

GitWorkspaceTrust git_trust_in(DataDir dir) {
  // The closure owns its copy of the directory, so it can outlive the caller's. The scope is
  // opened on each call and has to last through the read.
  return [dir = std::move(dir)](const std::filesystem::path& root) {
    DataDirScope scope(dir);
    return workspace_folder_is_trusted(root);
  };
}

std::expected<WorkspaceTrust, std::string> get_workspace_trust(std::string_view workspace_id) {
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  auto entries = BV_TRY(read_workspace_trust());
  return workspace_trust_for(id, entries);
}

std::expected<WorkspaceTrust, std::string> save_workspace_trust(std::string_view workspace_id, bool trusted) {
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  // Checked before the update, so an overlong id leaves the list untouched.
  BV_TRY(check_stored_id_length(id, "workspace id", kStoredWorkspaceIdMax));
  const std::uint64_t now = unix_timestamp();
  WorkspaceTrust entry{id, trusted, trusted ? std::optional<std::uint64_t>(now) : std::nullopt, now};

  BV_TRY(kTrustFile.update([&](std::vector<WorkspaceTrust>& list) -> std::expected<void, std::string> {
        // Erasing before inserting keeps one entry per id. Inserted in front, the new entry stays
        // ahead of others with an equal time under the stable sort. If the clock went back, an
        // entry saved at 100 sorts below one from 120 and may land last, which is why the trim
        // spares it.
        std::erase_if(list, [&](const WorkspaceTrust& t) { return t.workspace_id == entry.workspace_id; });
        list.insert(list.begin(), entry);
        std::stable_sort(list.begin(), list.end(),
                         [](const WorkspaceTrust& a, const WorkspaceTrust& b) { return a.updated_at > b.updated_at; });
        // Trim from the oldest end, sparing the entry just saved (the id is unique in the list).
        trim_to_cap_sparing(list, kWorkspaceTrustCap,
                            [&](const WorkspaceTrust& t) { return t.workspace_id == entry.workspace_id; });
        return {};
      }));

  AuditEvent event{audit_event_id("workspace-trust", id),
                   AuditEventKind::workspaceTrustUpdated,
                   id,
                   std::nullopt,
                   std::nullopt,
                   trusted ? "Workspace marked trusted for local execution."
                           : "Workspace trust for local execution was removed.",
                   now};
  // Runs after the list update, so an error here reaches the caller with the new decision already
  // stored.
  BV_TRY(append_audit_event(std::move(event)));
  return entry;
}

}  // namespace bv
