/*
 * Learns the ids of a started process pair from a line written to a FIFO, and tells through pidfds
 * and /proc what state processes are in. await_fork_tree() gathers the report and
 * parse_fork_tree() checks it; the ids can then be given to a ProcessWatch. A pidfd stays with one
 * process, while the /proc helpers go by number and describe whichever process has it at that
 * moment.
 */
#include "tests/support/process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bv::test {

namespace fs = std::filesystem;

fs::path fork_tree_binary() { return fs::path(BRIMVALE_BINARY_DIR) / "bin" / "brimvale-fork-tree"; }

void link_fork_tree(const fs::path& folder) {
  fs::create_directories(folder);
  std::error_code ignored;
  // create_symlink() fails on a name that exists, so an earlier link goes first and the call can
  // be repeated.
  fs::remove(folder / "fork-tree", ignored);
  fs::create_symlink(fork_tree_binary(), folder / "fork-tree");
}

std::optional<ForkTree> parse_fork_tree(std::string_view line) {
  ForkTree tree;
  const char* end = line.data() + line.size();
  auto first = std::from_chars(line.data(), end, tree.process);
  if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ') return std::nullopt;
  auto second = std::from_chars(first.ptr + 1, end, tree.child);
  // The line feed proves the report is whole: "412 413\n" is read, while "412 41", cut short, is
  // refused and not taken for child 41.
  if (second.ec != std::errc() || second.ptr == end || *second.ptr != '\n') return std::nullopt;
  // from_chars() accepts a minus sign, and kill() treats zero and negative ids as groups of
  // processes.
  if (tree.process <= 0 || tree.child <= 0) return std::nullopt;
  return tree;
}

namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::optional<ForkTree> await_fork_tree(const fs::path& report, pid_t starter, std::chrono::milliseconds limit) {
  // O_NONBLOCK lets the open return before a writer has come; a blocking one would wait there
  // regardless of `limit`.
  const int fifo = ::open(report.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int starter_fd = open_pidfd(starter);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fifo >= 0 && starter_fd >= 0 && line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::array<pollfd, 2> fds{pollfd{fifo, POLLIN, 0}, pollfd{starter_fd, POLLIN, 0}};
    // After EINTR both revents are still 0, so the loop goes round with the time left worked out
    // anew.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    // The FIFO is looked at before the starter, so a report written just before the starter ended
    // is still read.
    if (fds[0].revents & POLLIN) {
      char buffer[128];
      const ssize_t got = ::read(fifo, buffer, sizeof buffer);
      if (got > 0) line.append(buffer, static_cast<size_t>(got));
      if (got > 0 || (got < 0 && errno == EAGAIN)) continue;
      break;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the writer left without a report
    if (fds[1].revents & POLLIN) break;               // the starter ended: nothing will come
  }
  if (fifo >= 0) ::close(fifo);
  if (starter_fd >= 0) ::close(starter_fd);
  return parse_fork_tree(line);
}

std::vector<pid_t> guard_watchers_of(pid_t owner) {
  std::vector<pid_t> watchers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // PID (NAME) STATE PPID ...: the name may hold blanks; it ends at the last ")".
    const size_t close = line.rfind(')');
    const size_t open = line.find(" (");
    if (close == std::string::npos || open == std::string::npos) continue;
    // "812 (brimvale-guard) S 640" gives the name "brimvale-guard", state S and parent 640. The
    // kernel cuts this name to 15 characters, and these 14 fit.
    const std::string process_name = line.substr(open + 2, close - open - 2);
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // An ended process keeps its entry as 'Z' until it is reaped, so it is left out.
    if (parent == owner && process_name == "brimvale-guard" && state != 'Z') watchers.push_back(std::stoi(name));
  }
  return watchers;
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool stop_process(pid_t pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  // kill() can return before the stop has taken effect, hence the polling: up to 10000 rounds of
  // at least 1 ms, some ten seconds.
  for (int i = 0; i < 10000 && process_state(pid) != 'T'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return process_state(pid) == 'T';
}

ProcessWatch::ProcessWatch(pid_t pid) : fd_(pid > 0 ? open_pidfd(pid) : -1) {}

ProcessWatch::~ProcessWatch() {
  if (fd_ < 0) return;
  ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
  ::close(fd_);
}

bool ProcessWatch::ended(std::chrono::milliseconds limit) const {
  // Without a pidfd nothing is known about the end, so the answer is false; valid() tells this
  // case apart.
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = 0;
  do {
    // A pidfd turns readable when its process ends, even before it is reaped, and the process need
    // not be a child of the caller.
    ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace bv::test
