#include "desktop/workspace/working_copy_lock.hpp"

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "automation/leftover_groups.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

namespace {

std::filesystem::path working_copy_lock_path(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(root, ec);
  if (ec) real = root.lexically_normal();
  const std::string name = "working-copy-" + fnv1a64_hex(real.string());
  // Without a data directory there is nowhere to keep the lock; the commands that change a
  // working copy fail on their own state files before they get here.
  auto path = app_data_path(name);
  return path ? *path : std::filesystem::temp_directory_path() / name;
}

// The lock's place in the git folder of the repository that holds `root`: the ".git" of the
// nearest folder at or above it (a ".git" file names the folder: "gitdir: …"); none outside one.
std::optional<std::filesystem::path> repository_lock_path(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  for (;; folder = folder.parent_path()) {
    const fs::path dot_git = folder / ".git";
    const fs::file_status status = fs::symlink_status(dot_git, ec);
    if (fs::is_directory(status)) return dot_git / "brimvale-working-copy";
    if (fs::is_regular_file(status)) {
      auto text = read_whole_file(dot_git.c_str(), {.open_flags = O_NOFOLLOW, .size_cap = 4096});
      if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
      fs::path named(std::string(trim(std::string_view(*text).substr(8))));
      if (named.is_relative()) named = folder / named;
      return named.lexically_normal() / "brimvale-working-copy";
    }
    if (folder == folder.parent_path()) return std::nullopt;
  }
}

}  // namespace

WorkingCopyLock::WorkingCopyLock(const std::filesystem::path& root)
    : lock_(lock_state_file(working_copy_lock_path(root))) {
  if (auto path = repository_lock_path(root)) repository_ = lock_state_file(*path);
  (void)end_leftover_groups(groups_named(), std::stop_token());
  hold_with_runs();
}

WorkingCopyLock::~WorkingCopyLock() {
  if (keep_names_) return;
  for (const int fd : {lock_.descriptor(), repository_ ? repository_->descriptor() : -1})
    if (fd >= 0) clear_group_records(fd);
}

WorkingCopyLock& WorkingCopyLock::operator=(WorkingCopyLock&& other) noexcept {
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

std::vector<GroupIdentity> WorkingCopyLock::groups_named() const {
  std::vector<GroupIdentity> groups;
  for (const int fd : {lock_.descriptor(), repository_ ? repository_->descriptor() : -1}) {
    if (fd < 0) continue;
    for (const GroupIdentity& group : read_group_records(fd))
      if (std::ranges::find(groups, group) == groups.end()) groups.push_back(group);
  }
  return groups;
}

void WorkingCopyLock::hold_with_runs() {
  // The groups named are gone by now: the lock names those started from here on.
  for (const int fd : {lock_.descriptor(), repository_ ? repository_->descriptor() : -1})
    if (fd >= 0) clear_group_records(fd);
  lock_held_by_runs_ = GroupHeldDescriptor(lock_.descriptor());
  if (repository_) repository_held_by_runs_ = GroupHeldDescriptor(repository_->descriptor());
}

std::optional<WorkingCopyLock> WorkingCopyLock::try_hold(const std::filesystem::path& root) {
  auto lock = try_lock_state_file(working_copy_lock_path(root));
  if (!lock) return std::nullopt;
  std::optional<StateLock> repository;
  if (auto path = repository_lock_path(root)) {
    repository = try_lock_state_file(*path);
    if (!repository) return std::nullopt;
  }
  WorkingCopyLock held(std::move(*lock), std::move(repository));
  // Processes of an earlier holder still run: as good as held, and left to the next run to end.
  if (any_group_running(held.groups_named())) {
    held.keep_names_ = true;
    return std::nullopt;
  }
  held.hold_with_runs();
  return held;
}

std::optional<WorkingCopyLock> WorkingCopyLock::hold_unless_stopped(const std::filesystem::path& root,
                                                                   std::stop_token stop) {
  auto lock = lock_state_file_unless(working_copy_lock_path(root), stop);
  if (!lock) return std::nullopt;
  std::optional<StateLock> repository;
  if (auto path = repository_lock_path(root)) {
    repository = lock_state_file_unless(*path, stop);
    if (!repository) return std::nullopt;
  }
  WorkingCopyLock held(std::move(*lock), std::move(repository));
  if (!end_leftover_groups(held.groups_named(), stop)) {
    held.keep_names_ = true;
    return std::nullopt;
  }
  held.hold_with_runs();
  return held;
}

std::filesystem::path working_copy_identity(const std::filesystem::path& root) {
  if (auto path = repository_lock_path(root)) return path->parent_path();
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(root, ec);
  return ec ? root.lexically_normal() : real;
}

AutomationResult<WorkspaceScanResult> scan_working_copy(const std::string& workspace_id,
                                                        const std::filesystem::path& folder,
                                                        const ScanOptions& options) {
  auto working_copy = WorkingCopyLock::try_hold(folder);
  ScanOptions scan = options;
  scan.take_optional_locks = options.take_optional_locks && working_copy.has_value();
  return scan_workspace_path(workspace_id, folder, scan);
}

}  // namespace bv
