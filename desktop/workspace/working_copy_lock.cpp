#include "desktop/workspace/working_copy_lock.hpp"

#include "core/text.hpp"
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

}  // namespace

WorkingCopyLock::WorkingCopyLock(const std::filesystem::path& root)
    : lock_(lock_state_file(working_copy_lock_path(root))), held_by_runs_(lock_.descriptor()) {}

std::optional<WorkingCopyLock> WorkingCopyLock::try_hold(const std::filesystem::path& root) {
  auto lock = try_lock_state_file(working_copy_lock_path(root));
  if (!lock) return std::nullopt;
  return WorkingCopyLock(std::move(*lock));
}

std::optional<WorkingCopyLock> WorkingCopyLock::hold_unless_stopped(const std::filesystem::path& root,
                                                                   std::stop_token stop) {
  auto lock = lock_state_file_unless(working_copy_lock_path(root), std::move(stop));
  if (!lock) return std::nullopt;
  return WorkingCopyLock(std::move(*lock));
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
