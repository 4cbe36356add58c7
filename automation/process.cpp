#include "automation/process.hpp"
#include "automation/guarded_start.hpp"
#include "automation/group_guard.hpp"
#include "automation/process_setup.hpp"
#include "automation/process_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/try.hpp"

namespace bv {
namespace {

using process_setup::errno_text;
using process_setup::process_error;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long output is still drained after the group was killed at the time limit.
constexpr milliseconds kKillGrace{250};
// How long a stopped run's group has to end on SIGTERM (git removes its lock files then) before
// it is killed.
constexpr milliseconds kTermGrace{3000};
// Set once for good by end_stop_graces(): a signal handler sets it, so it must be lock-free.
std::atomic<bool> graces_ended{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Set once for good by hold_stop_graces(), the tests' hold: a stop's grace has no time bound.
std::atomic<bool> graces_held{false};
// Bytes taken from a pipe per read, and reads per stream before the clock is looked at again
// (so a child that writes without pause cannot hold off the time limit).
constexpr std::size_t kReadChunk = 65536;
constexpr int kReadsPerWake = 16;
constexpr std::size_t kWriteChunk = 65536;

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe whose two ends are both above the standard streams, so that the dup2 into
// 0, 1 or 2 in the child never meets an end that already sits on that number.
std::expected<std::pair<Fd, Fd>, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  for (Fd* end : {&read_end, &write_end}) {
    if (end->get() <= STDERR_FILENO) {
      const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) return std::unexpected(errno);
      *end = Fd(moved);
    }
  }
  return std::pair<Fd, Fd>(std::move(read_end), std::move(write_end));
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Keeps SIGPIPE blocked on the calling thread while a run writes to the child's input, and
// removes the SIGPIPE that a write to a closed pipe leaves pending before the mask is restored.
// A write to a broken pipe then fails with EPIPE and never ends or disturbs the process.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (broken_pipe_seen_ && !pending_before_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_set_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  void note_broken_pipe() { broken_pipe_seen_ = true; }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool pending_before_ = false;
  bool broken_pipe_seen_ = false;
};

// The started child: killed with its group and reaped when the run leaves early. The child is
// reaped only at the very end, so its pid, which is also the id of its process group, cannot be
// taken by another process while the group may still be signalled. Just before, what is left of
// the group is killed (a process the child started and left behind), and then its guard (which
// ends the group should this process die meanwhile) is let go.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  void guard_with(GroupGuard guard) { guard_ = std::move(guard); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) reap();
  }

  pid_t pid() const { return pid_; }

  void kill_group() const { signal_group(SIGKILL); }
  void signal_group(int signal) const {
    ::kill(-pid_, signal);
    // The child may have moved itself into another group; reach it directly too.
    ::kill(pid_, signal);
  }

  // Whether the child has ended, without reaping it. An error is an errno value.
  std::expected<bool, int> has_ended(bool block) const {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, options) == 0) return info.si_pid != 0;
      if (errno != EINTR) return std::unexpected(errno);
    }
  }

  // Ends what is left of the group, then waits for the child and collects its status; returns
  // false when the status cannot be had.
  bool reap(int* status = nullptr) {
    kill_group();
    guard_.release();
    int value = 0;
    for (;;) {
      const pid_t got = ::waitpid(pid_, &value, 0);
      if (got == pid_) break;
      if (got < 0 && errno == EINTR) continue;
      reaped_ = true;  // Nothing left to wait for (ECHILD): someone else collected it.
      return false;
    }
    reaped_ = true;
    if (status != nullptr) *status = value;
    return true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  GroupGuard guard_;  // guards no group until `guard_with`
};

struct OutputStream {
  Fd fd;
  std::string* text = nullptr;
  bool* truncated = nullptr;
  std::size_t cap = 0;
};

// Reads what is available from one stream. Returns an errno value on a read failure.
std::expected<void, int> drain(OutputStream& stream, char* buffer) {
  for (int round = 0; round < kReadsPerWake && stream.fd.valid(); ++round) {
    const ssize_t got = ::read(stream.fd.get(), buffer, kReadChunk);
    if (got > 0) {
      const auto count = static_cast<std::size_t>(got);
      std::size_t keep = count;
      if (stream.cap != 0) {
        const std::size_t room = stream.cap - std::min(stream.cap, stream.text->size());
        keep = std::min(room, count);
      }
      stream.text->append(buffer, keep);
      if (keep < count) *stream.truncated = true;
    } else if (got == 0) {
      stream.fd.reset();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      return std::unexpected(errno);
    }
  }
  return {};
}

struct InputStream {
  Fd fd;
  std::string_view data;
  std::size_t written = 0;
};

bool takes_input(const ProcessSpec& spec) { return spec.stdin_data.has_value() || bool(spec.input_once_started); }

void feed(InputStream& input, ProcessResult& result, SigpipeBlock& sigpipe) {
  while (input.fd.valid() && input.written < input.data.size()) {
    const std::size_t count = std::min(kWriteChunk, input.data.size() - input.written);
    const ssize_t put = ::write(input.fd.get(), input.data.data() + input.written, count);
    if (put >= 0) {
      input.written += static_cast<std::size_t>(put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EPIPE) sigpipe.note_broken_pipe();
    result.stdin_write_failed = true;
    result.stdin_error = errno_text(errno);
    input.fd.reset();
    return;
  }
  input.fd.reset();  // Everything written: the child sees the end of its input.
}

// The poll timeout in milliseconds until `until` (rounded up, so the wake-up is never before
// it) and at most `at_most`; -1 (wait for an event) when neither bounds it.
int poll_timeout(std::optional<Clock::time_point> until, Clock::time_point now,
                 milliseconds at_most = milliseconds::max()) {
  milliseconds wait = at_most;
  if (until) {
    wait = std::min(wait, std::max(std::chrono::ceil<milliseconds>(*until - now), milliseconds{0}));
  }
  if (wait == milliseconds::max()) return -1;
  return static_cast<int>(std::min<milliseconds::rep>(wait.count(), 1 << 30));
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The child's streams as the parent holds them: the write end of its input, the read ends of
// its output and error.
struct ChildStreams {
  InputStream input;
  std::array<OutputStream, 2> outputs;
  bool outputs_open() const { return outputs[0].fd.valid() || outputs[1].fd.valid(); }
};

// Starts the child with its streams set up as the top of process.hpp describes, its group guarded
// before its program runs. Answers its pid and guard, and the parent's ends of the pipes.
std::expected<GuardedChild, ProcessError> start_child(const ProcessSpec& spec, const std::filesystem::path& program,
                                                      std::vector<std::string>& env, ChildStreams& streams) {
  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env);

  // Pipes: [0] standard input, [1] standard output, [2] standard error.
  std::array<std::pair<Fd, Fd>, 3> pipes;
  for (int stream = 0; stream <= 2; ++stream) {
    if (stream == 0 ? !takes_input(spec) : !spec.capture_output) continue;
    auto made = make_pipe();
    if (!made) return std::unexpected(process_error(ProcessErrorKind::start, made.error()));
    pipes[static_cast<std::size_t>(stream)] = std::move(*made);
  }

  GuardedStart start;
  start.program = program.c_str();
  start.argv = argv.data();
  start.envp = envp.data();
  start.streams = {pipes[0].first.get(), pipes[1].second.get(), pipes[2].second.get()};
  if (spec.cwd) start.cwd = spec.cwd->c_str();
  auto child = start_guarded(start);
  if (!child) return std::unexpected(process_error(ProcessErrorKind::start, child.error()));

  // The child's ends now belong to the child alone.
  if (takes_input(spec)) {
    streams.input.fd = std::move(pipes[0].second);
    if (spec.stdin_data) streams.input.data = *spec.stdin_data;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    streams.outputs[i].fd = std::move(pipes[i + 1].first);
    streams.outputs[i].cap = spec.output_cap;
  }
  return std::move(*child);
}

// Feeds the input and reads the output until the child has ended and its output is done, or
// the time limit passes (then `result.timed_out`) or a stop is requested (`result.stopped`). An error is an errno value.
std::expected<void, int> watch_child(const ProcessSpec& spec, const Child& child, ChildStreams& streams,
                                     ProcessResult& result) {
  auto& [input, outputs] = streams;
  for (int fd : {input.fd.get(), outputs[0].fd.get(), outputs[1].fd.get()}) {
    if (fd >= 0 && !set_nonblocking(fd)) return std::unexpected(errno);
  }
  // Wakes the wait as soon as the child ends; without it the child is checked every interval.
  Fd pidfd(open_pidfd(child.pid()));
  SigpipeBlock sigpipe;
  std::vector<char> buffer(kReadChunk);
  std::optional<Clock::time_point> deadline;
  if (spec.timeout > milliseconds{0}) deadline = Clock::now() + spec.timeout;

  // Empty input: close it at once, so the child reads end of file.
  feed(input, result, sigpipe);

  bool ended = false;
  for (;;) {
    if (!ended) ended = BV_TRY(child.has_ended(false));
    const Clock::time_point now = Clock::now();
    const WatchStep next = next_watch_step(
        {.child_ended = ended,
         .outputs_open = streams.outputs_open(),
         .input_open = input.fd.valid(),
         .has_deadline = deadline.has_value(),
         .stoppable = spec.stop.stop_possible(),
         .stop_requested = spec.stop.stop_requested(),
         .until_deadline = deadline ? std::chrono::ceil<milliseconds>(*deadline - now) : milliseconds{0},
         .interval = spec.poll_interval});
    if (next.action == WatchAction::finish) {
      // The child ended; if it left input untaken, one last write names the reason (a broken
      // pipe once nothing reads it), whether the end or the failed write came first.
      feed(input, result, sigpipe);
      return {};
    }
    if (next.action == WatchAction::time_out) {
      result.timed_out = true;
      return {};
    }
    if (next.action == WatchAction::stop) {
      result.stopped = true;
      return {};
    }
    if (next.action == WatchAction::wait_for_end) {
      ended = BV_TRY(child.has_ended(true));
      continue;
    }

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    int input_slot = -1;
    std::array<int, 2> output_slot{-1, -1};
    if (input.fd.valid()) {
      input_slot = static_cast<int>(count);
      fds[count++] = pollfd{input.fd.get(), POLLOUT, 0};
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (!outputs[i].fd.valid()) continue;
      output_slot[i] = static_cast<int>(count);
      fds[count++] = pollfd{outputs[i].fd.get(), POLLIN, 0};
    }
    if (next.watch_child && pidfd.valid()) fds[count++] = pollfd{pidfd.get(), POLLIN, 0};
    const int ready = ::poll(fds.data(), count, next.poll_timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (ready == 0) continue;
    if (input_slot >= 0 && fds[static_cast<std::size_t>(input_slot)].revents != 0) feed(input, result, sigpipe);
    for (std::size_t i = 0; i < 2; ++i) {
      if (output_slot[i] < 0 || fds[static_cast<std::size_t>(output_slot[i])].revents == 0) continue;
      BV_TRY(drain(outputs[i], buffer.data()));
    }
  }
}

// Waits up to `timeout_ms` for output on the streams still open and takes what came; a stream
// that ended or failed is closed (marked truncated when `mark_truncated`). False when poll failed.
bool read_outputs_once(std::array<OutputStream, 2>& outputs, std::vector<char>& buffer, int timeout_ms,
                       bool mark_truncated) {
  std::array<pollfd, 2> fds{};
  std::array<std::size_t, 2> which{};
  nfds_t count = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (!outputs[i].fd.valid()) continue;
    which[count] = i;
    fds[count++] = pollfd{outputs[i].fd.get(), POLLIN, 0};
  }
  const int ready = ::poll(fds.data(), count, timeout_ms);
  if (ready < 0 && errno != EINTR) return false;
  for (nfds_t slot = 0; ready > 0 && slot < count; ++slot) {
    if (fds[slot].revents == 0) continue;
    OutputStream& stream = outputs[which[slot]];
    if (drain(stream, buffer.data())) continue;
    if (mark_truncated) *stream.truncated = true;
    stream.fd.reset();
  }
  return true;
}

// After the group was killed at the time limit: what it wrote last is still taken, for a short
// while only, since a descendant that left the group may hold the pipes open for ever.
void drain_after_kill(std::array<OutputStream, 2>& outputs) {
  std::vector<char> buffer(kReadChunk);
  const Clock::time_point grace_end = Clock::now() + kKillGrace;
  while (outputs[0].fd.valid() || outputs[1].fd.valid()) {
    const Clock::time_point now = Clock::now();
    if (now >= grace_end) break;
    if (!read_outputs_once(outputs, buffer, poll_timeout(grace_end, now), true)) break;
  }
  for (OutputStream& stream : outputs) {
    if (stream.fd.valid()) {
      *stream.truncated = true;
      stream.fd.reset();
    }
  }
}

// After a stop: the group is asked to end with SIGTERM, so that git removes its lock files, and
// has kTermGrace to do so, its output still read meanwhile. Answers once the child has ended, the
// grace is over or the graces were ended (for a child that does not keep its grace); the caller
// then kills what is left.
void await_end_after_term(const Child& child, std::array<OutputStream, 2>& outputs, bool keeps_grace) {
  child.signal_group(SIGTERM);
  std::vector<char> buffer(kReadChunk);
  // No end under the tests' hold.
  const std::optional<Clock::time_point> grace_end =
      graces_held.load() ? std::nullopt : std::optional<Clock::time_point>(Clock::now() + kTermGrace);
  for (;;) {
    if (!keeps_grace && graces_ended.load()) return;
    auto ended = child.has_ended(false);
    if (!ended || *ended) return;
    const Clock::time_point now = Clock::now();
    if (grace_end && now >= *grace_end) return;
    if (!read_outputs_once(outputs, buffer, poll_timeout(grace_end, now, milliseconds{10}), false)) return;
  }
}

}  // namespace

void end_stop_graces() { graces_ended.store(true); }

void hold_stop_graces() {
  graces_held.store(true);
  GroupGuard::hold_grace();
}

bool stop_graces_held() { return graces_held.load(); }

std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& spec) {
  const Clock::time_point started = Clock::now();
  if (!process_setup::spec_is_well_formed(spec)) return std::unexpected(process_error(ProcessErrorKind::start, EINVAL));
  // Stopped before it began: nothing is started.
  if (spec.stop.stop_requested()) {
    ProcessResult stopped;
    stopped.stopped = true;
    stopped.not_started = true;
    return stopped;
  }
  std::vector<std::string> env = process_setup::child_environment(spec);
  auto program = BV_TRY(resolve_program(spec.program, process_setup::search_path_for(spec, env)));

  ProcessResult result;
  ChildStreams streams;
  streams.outputs[0].text = &result.stdout_text;
  streams.outputs[0].truncated = &result.stdout_truncated;
  streams.outputs[1].text = &result.stderr_text;
  streams.outputs[1].truncated = &result.stderr_truncated;
  // The child's group is guarded before its program runs: from then on the group ends with this
  // process, should it die before the run is over.
  GuardedChild guarded = BV_TRY(start_child(spec, program, env, streams));
  Child child(guarded.pid);
  if (guarded.guard) child.guard_with(std::move(*guarded.guard));
  if (spec.once_started) spec.once_started(guarded.pid);

  // The input worked out while the child starts; none calls the run off.
  std::string late_input;
  if (spec.input_once_started) {
    std::optional<std::string> input = spec.input_once_started();
    if (!input) {
      streams = ChildStreams{};
      child.kill_group();
      int status = 0;
      child.reap(&status);
      result.called_off = true;
      result.duration = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
      return result;
    }
    late_input = std::move(*input);
    streams.input.data = late_input;
  }

  if (auto watched = watch_child(spec, child, streams, result); !watched)
    return std::unexpected(process_error(ProcessErrorKind::io, watched.error()));
  // The child no longer takes input (it ended, or the run is over).
  streams.input.fd.reset();
  if (takes_input(spec) && streams.input.written < streams.input.data.size()) result.stdin_write_failed = true;
  if (result.stopped) await_end_after_term(child, streams.outputs, spec.keeps_stop_grace);
  if (result.timed_out || result.stopped) {
    child.kill_group();
    drain_after_kill(streams.outputs);
  }

  int status = 0;
  if (child.reap(&status)) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.duration = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  return result;
}

}  // namespace bv
