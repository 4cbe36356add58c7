#include "automation/leftover_groups.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "automation/process.hpp"

namespace bv {
namespace {

// As the watcher: how long the members have to end on SIGTERM, how often they are looked at.
constexpr std::chrono::milliseconds kLeftoverTermGrace{3000};
constexpr std::chrono::milliseconds kLeftoverLookEvery{20};
// The most of a lock file that is read: far more lines than one holder starts groups.
constexpr std::size_t kMostRecordText = 1 << 20;

// Whether the leader of `group` (the process whose pid is the group's id, started then) still runs.
bool leader_running(const GroupIdentity& group) {
  std::ifstream file("/proc/" + std::to_string(group.group) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  const auto stat = parse_proc_stat(line);
  return stat && stat->pid == group.group && stat->start == group.start && !proc_stat_ended(*stat);
}

int leftover_members(std::span<const GroupIdentity> groups, int signal) {
  int running = 0;
  for (const GroupIdentity& group : groups) running += std::max(0, signal_group_members(group, signal));
  return running;
}

}  // namespace

std::vector<GroupIdentity> parse_group_records(std::string_view text) {
  std::vector<GroupIdentity> groups;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (auto group = parse_group_record(text.substr(0, end)); group && std::ranges::find(groups, *group) == groups.end())
      groups.push_back(*group);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return groups;
}

std::vector<GroupIdentity> read_group_records(int fd) {
  std::string text;
  char buffer[4096];
  while (text.size() < kMostRecordText) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return parse_group_records(text);
}

bool any_group_running(std::span<const GroupIdentity> groups) {
  if (groups.empty() || !proc_shows_own_namespace()) return false;
  return leftover_members(groups, 0) > 0;
}

bool end_leftover_groups(std::span<const GroupIdentity> groups, std::stop_token stop) {
  if (!any_group_running(groups)) return true;
  (void)leftover_members(groups, SIGTERM);
  const auto grace_end = std::chrono::steady_clock::now() + kLeftoverTermGrace;
  int signal = SIGTERM;
  for (;;) {
    if (leftover_members(groups, 0) == 0) return true;
    if (stop.stop_requested()) return false;
    // As the watcher: the grace is over once every leader has ended, or after three seconds.
    if (signal == SIGTERM && (std::ranges::none_of(groups, leader_running) ||
                              (!stop_graces_held() && std::chrono::steady_clock::now() >= grace_end)))
      signal = SIGKILL;
    // Again each round once the grace is over: a member that was being started meanwhile.
    if (signal == SIGKILL) (void)leftover_members(groups, SIGKILL);
    std::this_thread::sleep_for(kLeftoverLookEvery);
  }
}

void clear_group_records(int fd) {
  while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
  }
}

}  // namespace bv
