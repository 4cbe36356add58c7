/*
 * Turns folders into workspace summaries and workspace ids back into folders. Two stores work
 * together: a map from id to path in AppState, guarded by a mutex and lasting as long as the
 * process, and the recent list on disk, which survives a restart. Opening a folder fills the map
 * first and the list second. A lookup asks the map first and falls back to the list, where the
 * stored path is opened again and its id compared before it is believed.
 */
#include "desktop/workspace/registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

constexpr StateFile<std::vector<WorkspaceSummary>> kRecentFile{state_files::recent_workspaces};
constexpr std::string_view kRegistryUnavailable = "workspace registry is unavailable";

// Runs `f` on the registry's map under its lock; a lock that cannot be taken fails.
template <class F>
auto with_registry(AppState& state, F&& f) -> std::expected<decltype(f(state.workspace_registry->value.roots)), std::string> {
  using R = decltype(f(state.workspace_registry->value.roots));
  // `f` runs while the mutex is held, so it must not call back into `with_registry` and should
  // stay short; the callers here do file work after it returns.
  auto& guarded = *state.workspace_registry;
  // Deferred so that locking happens inside the try block while the lock itself lives on until `f`
  // has returned.
  std::unique_lock<std::mutex> lock(guarded.mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kRegistryUnavailable));
  }
  if constexpr (std::is_void_v<R>) {
    f(guarded.value.roots);
    return {};
  } else {
    return f(guarded.value.roots);
  }
}

bool metadata_readable(const fs::path& path) {
  // stat follows links, so a dangling ".git" link counts as absent, while a ".git" file, as in a
  // linked worktree, counts as present.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

AutomationResult<WorkspaceSummary> open_workspace_summary(const fs::path& path) {
  auto root = BV_TRY(canonical_workspace_path(path));
  WorkspaceSummary s;
  std::string last = root.filename().native();
  // The root "/" has an empty file name and takes the fallback, as does a name that is not valid
  // UTF-8.
  s.name = !last.empty() && json::is_valid_utf8(last) ? last : "workspace";
  s.path = json::lossy_utf8(root.native());
  // Hashes the text that gets stored, not the raw bytes, so the id can be worked out again from a
  // summary's path.
  s.id = workspace_id(s.path);
  s.is_git_repo = metadata_readable(root / ".git");
  s.last_opened_at = unix_timestamp();
  return s;
}

std::expected<void, std::string> register_workspace(const WorkspaceSummary& summary, AppState& state) {
  return with_registry(state, [&](auto& roots) { roots[summary.id] = summary.path; });
}

std::expected<std::vector<WorkspaceSummary>, std::string> read_recent_workspaces() {
  return kRecentFile.read();
}

std::expected<void, std::string> write_recent_workspaces(const std::vector<WorkspaceSummary>& workspaces) {
  return kRecentFile.write(workspaces);
}

std::expected<void, std::string> remember_workspace(WorkspaceSummary summary) {
  return kRecentFile.update([&](std::vector<WorkspaceSummary>& list) -> std::expected<void, std::string> {
        // Erasing before inserting keeps one entry per id and makes reopening a move to the front.
        // The cap comes last, so it cuts the oldest entry.
        std::erase_if(list, [&](const WorkspaceSummary& w) { return w.id == summary.id; });
        list.insert(list.begin(), std::move(summary));
        if (list.size() > kRecentWorkspaceCap) list.resize(kRecentWorkspaceCap);
        return {};
      });
}

std::expected<WorkspaceSummary, std::string> open_and_remember_workspace(const fs::path& path, AppState& state) {
  auto summary = open_workspace_summary(path);
  if (!summary) return std::unexpected(summary.error().message());
  // Registered first: if the recent list cannot be updated, the call fails but the id still
  // resolves in this process.
  BV_TRY(register_workspace(*summary, state));
  BV_TRY(remember_workspace(*summary));
  return std::move(*summary);
}

namespace {

// Where `workspace_id` is open: its folder from memory, or its recent entry reopened (none
// registered or remembered here).
struct FoundWorkspace {
  std::string path;
  std::optional<WorkspaceSummary> reopened;
};

std::expected<FoundWorkspace, std::string> find_workspace(AppState& state, std::string_view workspace_id) {
  // The lambda returns a copy of the path, so the lock is released before the recent file is read.
  auto hit = BV_TRY(with_registry(state, [&](auto& roots) -> std::optional<std::string> {
    auto it = roots.find(std::string(workspace_id));
    if (it == roots.end()) return std::nullopt;
    return it->second;
  }));
  if (hit) return FoundWorkspace{std::move(*hit), std::nullopt};

  auto recent = BV_TRY(read_recent_workspaces());
  auto entry = std::find_if(recent.begin(), recent.end(),
                            [&](const WorkspaceSummary& w) { return w.id == workspace_id; });
  if (entry == recent.end()) return std::unexpected(fmt("workspace '{}' is not open", echoed(workspace_id)));

  auto reopened = open_workspace_summary(entry->path);
  if (!reopened) return std::unexpected(reopened.error().message());
  // The stored path may now lead to another folder, for example through a changed link; the new id
  // then differs and the lookup fails.
  if (reopened->id != workspace_id)
    return std::unexpected(fmt("recent workspace path no longer matches workspace '{}'", echoed(workspace_id)));
  std::string path = reopened->path;
  return FoundWorkspace{std::move(path), std::move(*reopened)};
}

}  // namespace

std::expected<std::string, std::string> workspace_path(AppState& state, std::string_view workspace_id) {
  auto found = BV_TRY(find_workspace(state, workspace_id));
  // A hit in memory has no `reopened` and leaves the recent list untouched.
  if (found.reopened) {
    BV_TRY(register_workspace(*found.reopened, state));
    BV_TRY(remember_workspace(*found.reopened));
  }
  return std::move(found.path);
}

std::expected<std::string, std::string> find_workspace_path(AppState& state, std::string_view workspace_id) {
  auto found = BV_TRY(find_workspace(state, workspace_id));
  return std::move(found.path);
}

std::expected<std::vector<WorkspaceSummary>, std::string> forget_workspace(std::string_view workspace_id) {
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  auto written = BV_TRY(kRecentFile.update(
      [&](std::vector<WorkspaceSummary>& list) -> std::expected<std::vector<WorkspaceSummary>, std::string> {
        std::erase_if(list, [&](const WorkspaceSummary& w) { return w.id == id; });
        return list;
      }));

  auto cache = BV_TRY(workspace_scan_cache_path(id));
  // A cache that does not exist is no failure. The list is already written at this point, so a
  // failed unlink reports an error with the entry gone.
  if (metadata_readable(cache) && ::unlink(cache.c_str()) != 0)
    return std::unexpected(fmt("failed to remove workspace scan cache: {}", os_error_text(errno)));
  return written;
}

}  // namespace bv
