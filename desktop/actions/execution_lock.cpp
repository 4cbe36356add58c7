#include "desktop/actions/execution_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/text.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

namespace {

struct InFlight {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> ids;
};

InFlight& in_flight() {
  static InFlight state;
  return state;
}

}  // namespace

ActionExecutionLock::ActionExecutionLock(std::string_view action_id) : action_id_(action_id) {
  auto& state = in_flight();
  std::unique_lock lock(state.mutex);
  state.released.wait(lock, [&] { return !state.ids.contains(action_id_); });
  state.ids.insert(action_id_);
}

std::unique_ptr<ActionExecutionLock> ActionExecutionLock::try_acquire(std::string_view action_id) {
  auto& state = in_flight();
  std::lock_guard lock(state.mutex);
  if (!state.ids.emplace(action_id).second) return nullptr;
  return std::unique_ptr<ActionExecutionLock>(new ActionExecutionLock(action_id, Taken{}));
}

ActionExecutionLock::~ActionExecutionLock() {
  auto& state = in_flight();
  {
    std::lock_guard lock(state.mutex);
    state.ids.erase(action_id_);
  }
  state.released.notify_all();
}

namespace {

std::filesystem::path working_copy_lock_path(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(root, ec);
  if (ec) real = root.lexically_normal();
  const std::string name = "working-copy-" + fnv1a64_hex(real.string());
  // Without a data directory there is nowhere to keep the lock: the executor's own state files
  // fail with the same message before it changes anything.
  auto path = app_data_path(name);
  return path ? *path : std::filesystem::temp_directory_path() / name;
}

}  // namespace

WorkingCopyLock::WorkingCopyLock(const std::filesystem::path& root)
    : lock_(lock_state_file(working_copy_lock_path(root))) {}

}  // namespace bv
