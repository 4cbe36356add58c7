#include "automation/process_watch.hpp"

#include <algorithm>

namespace bv {

using std::chrono::milliseconds;

WatchStep next_watch_step(const WatchFacts& f) {
  if (f.child_ended && !f.outputs_open) return {WatchAction::finish};
  if (f.stop_requested) return {WatchAction::stop};
  if (f.has_deadline && f.until_deadline <= milliseconds{0}) return {WatchAction::time_out};
  if (!f.child_ended && !f.has_deadline && !f.stoppable && !f.outputs_open && !f.input_open)
    return {WatchAction::wait_for_end};
  // Once the child has ended only its output is waited for, until the limit if there is one; a
  // stop that may come is looked for at every interval.
  const milliseconds interval = std::max(f.interval, milliseconds{1});
  milliseconds wait = f.child_ended && !f.stoppable ? milliseconds::max() : interval;
  if (f.has_deadline) wait = std::min(wait, f.until_deadline);
  const int timeout = wait == milliseconds::max() ? -1 : static_cast<int>(std::min<milliseconds::rep>(wait.count(), 1 << 30));
  return {WatchAction::poll, timeout, !f.child_ended};
}

}  // namespace bv
