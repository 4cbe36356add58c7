// brimvale-invoke: calls any command exactly as the page would, for tests and for scripting.
//
//   brimvale-invoke NAME [ARGS_JSON]
//     Dispatches one call (ARGS_JSON defaults to {}) and prints the answer on standard output:
//     the compact JSON value and exit status 0, or the message as a JSON string and exit status 1.
//   brimvale-invoke --list
//     Prints every registered command on a line of its own, in table order, as
//     {"name": NAME, "mode": "sync"|"async", "args": [KEY, ...]} with the argument keys in the
//     order the command reads them.
//   brimvale-invoke --records
//     Prints every record that a header of the product declares (and each record inside those),
//     one line each, by name, with its keys in declared order, their presence and their types as
//     the codec reads and writes them (see core/record_catalogue.hpp):
//     {"record": NAME, "fields": [{"key": KEY, "presence":
//     "required"|"optional"|"defaulted"|"omittable", "type": TYPE}, ...]}.
//   brimvale-invoke --lines
//     Reads one call per line from standard input, {"command": NAME, "args": {...}}, and answers
//     each on one line, {"ok": VALUE} or {"error": TEXT}, in order, in one process, so in-memory
//     state lives across calls. Each answer is written and flushed before the next line is read.
//     A line that also carries "id": TEXT starts its call without waiting for it and goes on
//     reading; that call is answered whenever it ends, on a line of its own tagged with the id,
//     {"id": TEXT, "ok": VALUE} or {"id": TEXT, "error": TEXT}. Lines are never interleaved, and
//     at the end of the input the harness waits for the calls still running.
//
// The window-bound services are headless (see desktop/app/headless_services.hpp).
// Exit status 2: the harness itself was called wrongly.
//
// SIGTERM, SIGHUP and SIGINT end the harness as they end the window, through the same closing:
// every run a call still makes is stopped (its process group gets SIGTERM, so that git removes
// its lock files, and is killed three seconds later; a second signal kills it at once) and
// recorded as stopped, and no execution starts any more. Once every call has answered (its answer
// written), or after ten seconds, the harness ends with exit status 128 plus the number of the
// first signal, also when the signal came as its own work ended (the end of the input, the one
// call answered); a later signal does not change it. Signals that reach the harness together,
// before it could take the first, count as SIGTERM first, then SIGINT, then SIGHUP. Once its work
// is done and no closing signal came, the harness closes its standard output: its status is then
// its work's, and a closing signal that reaches it after that does not change it. SIGUSR1 does
// nothing.
//
// BRIMVALE_INVOKE_HOLD_STOP_GRACES, when set and not empty, is the tests' hold
// (`bv::hold_stop_graces`, automation/process.hpp): a stopped run's group and, should the harness
// die, its guard's groups are killed only once their program has ended on SIGTERM, and the closing
// waits for every call without a bound. So a test shows what git does on SIGTERM however slow the
// machine is. BRIMVALE_INVOKE_HOLD_GIT_LIMITS, when set and not empty, is the tests' other hold
// (`bv::hold_git_time_limits`, automation/git_runner.hpp): no git run of the harness has a time
// limit, so that many harnesses started at once by a test never race git's limit on a loaded
// machine. The tests' own harness (tests/support/invoker.hpp) sets it unless a test says otherwise.
// BRIMVALE_INVOKE_HOLD_STATE_LOCKS, when set and not empty, is a third (`bv::set_state_lock_wait`,
// desktop/shell/state_file.hpp): a change of a state file waits a day for the file's lock rather
// than ten seconds, so that many harnesses writing one file at once never race that bound on a
// loaded machine. The tests' own harness sets it too unless a test says otherwise.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "automation/git_runner.hpp"
#include "automation/process.hpp"
#include "core/codec.hpp"
#include "core/json.hpp"
#include "core/process_memory.hpp"
#include "desktop/app/all_commands.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/app/headless_services.hpp"
#include "desktop/app/record_list.hpp"
#include "desktop/workspace/trust.hpp"

namespace {

// A state file's lock wait under the tests' hold (BRIMVALE_INVOKE_HOLD_STATE_LOCKS).
constexpr std::chrono::hours kHeldStateLockWait{24};

// Standard output shared by the answering threads: one whole line at a time.
class Output {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // Ends the process with `status` between two lines.
  [[noreturn]] void end_process(int status) {
    std::lock_guard lock(mutex_);
    std::fflush(stdout);
    ::_exit(status);
  }

 private:
  std::mutex mutex_;
};

// The calls that have not answered yet.
class Running {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    done_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return count_ == 0; });
  }
  // False when calls still run at `deadline`.
  bool wait_all_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;
};

// The longest the closing waits for the calls that still run, as the window's does.
constexpr std::chrono::seconds kCloseWait{10};

// When the closing that begins now stops waiting: after kCloseWait, or never under the tests' hold
// (`stop_graces_held`).
std::chrono::steady_clock::time_point close_deadline() {
  if (bv::stop_graces_held()) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + kCloseWait;
}

// The signals that close the harness, blocked on every thread (each inherits the mask of the
// thread that made it, and the first is made after this) and taken by one thread of their own
// through a signalfd. SIGUSR1 stays blocked as well: nothing here uses it, and one sent from
// elsewhere neither ends the harness nor changes anything it does.
sigset_t closing_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signal);
  return set;
}

sigset_t blocked_signals() {
  sigset_t set = closing_signals();
  sigaddset(&set, SIGUSR1);
  return set;
}

// Of the closing signals taken in one read (they reached the harness together, before it could
// take the first: the kernel hands them over lowest number first, whatever order they were sent
// in), the one that decides the exit status: SIGTERM before SIGINT before SIGHUP.
int deciding_signal(std::span<const int> taken) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    if (std::ranges::find(taken, signal) != taken.end()) return signal;
  return taken.empty() ? 0 : taken.front();
}

// Everything the signal thread uses, made once and never freed: the thread may still run while
// the process ends, so none of it may live in main's frame or go with the static destructors.
struct Harness {
  bv::CommandTable table;
  bv::AppState state;
  bv::HeadlessServices services;
  bv::Dispatcher dispatcher{table, state, services};
  Running running;
  Output output;
  // Main writes a byte here once its work is done and it would end the process: a pipe only this
  // process holds, so nothing from elsewhere can say that main is done.
  int main_done[2] = {-1, -1};
  // Set by the signal thread once main may end the process itself: no closing signal came
  // before main was done. A closing signal leaves it unset, and the closing ends the process.
  std::promise<void> main_may_end;
};

// The closing signals pending now, in the order the kernel hands them over; waits for one first
// when `wait` is set. Empty when none is pending (without `wait`) or the read fails.
std::vector<int> take_signals(int signals, bool wait) {
  if (wait) {
    pollfd ready{signals, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
  }
  signalfd_siginfo info[8];
  const ssize_t got = ::read(signals, info, sizeof info);
  std::vector<int> taken;
  for (ssize_t i = 0; got > 0 && i < got / static_cast<ssize_t>(sizeof info[0]); ++i)
    taken.push_back(static_cast<int>(info[i].ssi_signo));
  return taken;
}

// The signal thread: the first closing signal stops every run and, once the calls have answered
// (or after kCloseWait), ends the process with 128 + its number; every later one ends the runs'
// graces. When main is done first, a closing signal already sent still wins: main's status is
// used only when none is pending. Once it is used, the closing signals are never taken again.
void close_on_signals(Harness& harness) {
  const sigset_t closing = closing_signals();
  const int signals = ::signalfd(-1, &closing, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0 || ::pipe2(harness.main_done, O_CLOEXEC) != 0) {
    std::perror("brimvale-invoke: cannot take the closing signals");
    std::_Exit(2);
  }
  std::thread([&harness, signals] {
    std::vector<int> taken;
    while (taken.empty()) {
      pollfd ready[2] = {{signals, POLLIN, 0}, {harness.main_done[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) continue;
      // Read the signals even when main is done too: a closing signal sent before that wins.
      taken = take_signals(signals, false);
      if (taken.empty() && (ready[1].revents & POLLIN) != 0) {
        harness.main_may_end.set_value();
        return;
      }
    }
    const int first = deciding_signal(taken);
    harness.state.window_closing.request_stop();
    std::thread([&harness, first] {
      (void)harness.running.wait_all_until(close_deadline());
      harness.output.end_process(128 + first);
    }).detach();
    if (taken.size() > 1) bv::end_stop_graces();
    for (;;)
      if (!take_signals(signals, true).empty()) bv::end_stop_graces();
  }).detach();
}

// Ends the process with `status`, unless a closing signal came first: then the closing ends it.
// What the start puts right on a thread of its own ends first (or the closing stops it). Once
// the status is decided, standard output is closed: whoever reads it to its end knows that a
// closing signal no longer changes the status.
[[noreturn]] void end_main(Harness& harness, int status) {
  (void)harness.state.closing_runs->wait_until(close_deadline());
  auto allowed = harness.main_may_end.get_future();
  const char done = 1;
  while (::write(harness.main_done[1], &done, 1) < 0 && errno == EINTR) {
  }
  allowed.wait();
  std::fflush(stdout);
  if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  std::exit(status);
}

bv::Answer call(const bv::Dispatcher& dispatcher, std::string_view name, bv::json::Node args) {
  std::promise<bv::Answer> promise;
  auto future = promise.get_future();
  bool known = dispatcher.dispatch(name, bv::CallArgs{std::move(args), false},
                                   [&promise](bv::Answer a) { promise.set_value(std::move(a)); });
  if (!known) return bv::Answer{false, bv::command_not_found(name)};
  return future.get();
}

std::string json_string(const std::string& text) { return bv::dump_compact(bv::Json(text)); }

// {"ok":VALUE} or {"error":TEXT}, after `prefix` (the tag of a tagged answer).
std::string answer_line(std::string prefix, const bv::Answer& answer) {
  return "{" + prefix + (answer.ok ? R"("ok":)" + answer.payload : R"("error":)" + json_string(answer.payload)) + "}";
}

int run_lines(const bv::Dispatcher& dispatcher, Running& running, Output& output) {
  // Lines are read from a buffer of the stream's own, not a character at a time through C's
  // standard input: a patch preview's line runs to megabytes. Nothing else reads the input.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = bv::json::parse(line, bv::json::ParseMode::Value);
    const bv::json::Node* name = parsed ? parsed->find("command") : nullptr;
    if (!parsed || !parsed->is_object() || !name || name->kind != bv::json::Kind::String) {
      output.write(R"({"error":)" + json_string("invalid harness line: expected {\"command\": NAME, \"args\": {...}}") +
                   "}");
      continue;
    }
    const bv::json::Node* args = parsed->find("args");
    bv::json::Node arguments = args ? *args : bv::json::make_object({});
    const bv::json::Node* tag = parsed->find("id");
    if (!tag) {
      running.started();
      output.write(answer_line("", call(dispatcher, name->text, std::move(arguments))));
      running.ended();
      continue;
    }
    if (tag->kind != bv::json::Kind::String) {
      output.write(R"({"error":)" + json_string("invalid harness line: \"id\" must be a string") + "}");
      continue;
    }
    std::string prefix = R"("id":)" + json_string(tag->text) + ",";
    running.started();
    bool known = dispatcher.dispatch(name->text, bv::CallArgs{std::move(arguments), false},
                                     [&output, &running, prefix](bv::Answer a) {
                                       output.write(answer_line(prefix, a));
                                       running.ended();
                                     });
    if (!known) {
      output.write(answer_line(prefix, bv::Answer{false, bv::command_not_found(name->text)}));
      running.ended();
    }
  }
  running.wait_all();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bv::keep_freed_memory();
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t blocked = blocked_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  if (const char* hold = std::getenv("BRIMVALE_INVOKE_HOLD_STOP_GRACES"); hold != nullptr && *hold != '\0')
    bv::hold_stop_graces();
  if (const char* hold = std::getenv("BRIMVALE_INVOKE_HOLD_GIT_LIMITS"); hold != nullptr && *hold != '\0')
    bv::hold_git_time_limits();
  if (const char* hold = std::getenv("BRIMVALE_INVOKE_HOLD_STATE_LOCKS"); hold != nullptr && *hold != '\0')
    bv::set_state_lock_wait(kHeldStateLockWait);
  auto& harness = *new Harness();
  bv::register_all_commands(harness.table);
  harness.state.data_dir = bv::data_dir_from_environment();
  harness.state.git_trust = bv::git_trust_in(harness.state.data_dir);
  const bv::Dispatcher& dispatcher = harness.dispatcher;
  close_on_signals(harness);

  if (argc == 2 && std::string_view(argv[1]) == "--lines") {
    end_main(harness, run_lines(dispatcher, harness.running, harness.output));
  }
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const auto& row : harness.table.rows()) std::printf("%s\n", bv::describe_row(row).c_str());
    end_main(harness, 0);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--records") {
    bv::RecordCatalogue catalogue;
    bv::list_records(catalogue);
    for (const auto& line : catalogue.lines()) std::printf("%s\n", line.c_str());
    end_main(harness, 0);
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: brimvale-invoke NAME [ARGS_JSON] | brimvale-invoke --list | brimvale-invoke --records | "
                 "brimvale-invoke --lines\n");
    end_main(harness, 2);
  }
  auto args = bv::json::parse(argc == 3 ? argv[2] : "{}", bv::json::ParseMode::Value);
  if (!args) {
    std::fprintf(stderr, "brimvale-invoke: ARGS_JSON is not JSON: %s\n", args.error().c_str());
    end_main(harness, 2);
  }
  harness.running.started();
  auto answer = call(dispatcher, argv[1], std::move(*args));
  harness.output.write(answer.ok ? answer.payload : json_string(answer.payload));
  harness.running.ended();
  end_main(harness, answer.ok ? 0 : 1);
}
