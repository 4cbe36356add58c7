#include "automation/process.hpp"
#include "automation/group_guard.hpp"
#include "core/json.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A run with a generous limit, only so that a broken run fails instead of hanging the suite.
ProcessSpec spec_of(std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.timeout = 60s;
  return spec;
}

// The distribution's interpreter, never one found on the search path.
ProcessSpec python(std::string code) { return spec_of("/usr/bin/python3", {"-S", "-c", std::move(code)}); }

ProcessResult run_ok(const ProcessSpec& spec) {
  auto result = run_process(spec);
  if (!result) {
    ADD_FAILURE() << "run failed: " << result.error().message;
    return {};
  }
  return *result;
}

// The same bytes the python snippets below write: 0, 1, ..., 250, 0, 1, ...
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 251);
  return text;
}
std::string python_pattern(std::size_t size) {
  return "(bytes(range(251)) * " + std::to_string(size / 251 + 1) + ")[:" + std::to_string(size) +
         "]";
}

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "bv-process-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(name);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Holds a run's time limit back until its script has written what it writes first: the script
// then writes a line on this FIFO (`told()`), which the run's start reads (`hold`) before the
// limit begins, so however slow a loaded machine is to run the script, the limit never ends it
// before it wrote that.
class Ready {
 public:
  Ready() { ::mkfifo(fifo_.c_str(), 0600); }
  // The script's command that says it is ready.
  std::string told() const { return "echo > '" + fifo_.string() + "'"; }
  void hold(ProcessSpec& spec) const {
    spec.input_once_started = [fifo = fifo_]() -> std::optional<std::string> {
      // Bounded only for a script that never tells.
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      pollfd told{fd, POLLIN, 0};
      for (int i = 0; i < 600 && fd >= 0 && ::poll(&told, 1, 100) != 1;) ++i;
      if (fd >= 0) ::close(fd);
      return std::string();
    };
  }

 private:
  TempDir dir_;
  fs::path fifo_ = dir_.path() / "ready";
};

// Whether `pid` is still a live process (a zombie waiting for its parent counts as ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits for `pid` to end (a killed process needs a moment to go); bounded only for a test that
// fails.
bool ends_soon(pid_t pid) {
  for (int i = 0; i < 3000 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !alive(pid);
}

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------
// Output

TEST(ProcessOutput, CapturesBothStreamsApart) {
  const ProcessResult result =
      run_ok(python("import sys; sys.stdout.write('to out\\n'); sys.stderr.write('to err\\n')"));
  EXPECT_EQ(result.stdout_text, "to out\n");
  EXPECT_EQ(result.stderr_text, "to err\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.signal);
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.stdout_truncated);
  EXPECT_FALSE(result.stderr_truncated);
}

TEST(ProcessOutput, EachStreamKeepsAtMostItsCap) {
  struct Case {
    std::size_t out_bytes;
    std::size_t err_bytes;
    std::size_t cap;
  };
  const Case cases[] = {
      {65536, 10, 65536},         // exactly the cap: everything, nothing dropped
      {65537, 65536, 65536},      // one byte over on one stream only
      {1 << 22, 1 << 21, 65536},  // far more than a pipe holds: the child is never blocked
      {1 << 20, 5, 0},            // no cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_bytes) + "/" + std::to_string(c.err_bytes) + " cap " +
                 std::to_string(c.cap));
    ProcessSpec spec = python("import sys; sys.stdout.buffer.write(" + python_pattern(c.out_bytes) +
                              "); sys.stderr.buffer.write(" + python_pattern(c.err_bytes) + ")");
    spec.output_cap = c.cap;
    const ProcessResult result = run_ok(spec);
    const std::size_t out_kept = c.cap == 0 ? c.out_bytes : std::min(c.cap, c.out_bytes);
    const std::size_t err_kept = c.cap == 0 ? c.err_bytes : std::min(c.cap, c.err_bytes);
    EXPECT_EQ(result.stdout_text, pattern(out_kept));
    EXPECT_EQ(result.stderr_text, pattern(err_kept));
    EXPECT_EQ(result.stdout_truncated, out_kept < c.out_bytes);
    EXPECT_EQ(result.stderr_truncated, err_kept < c.err_bytes);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(ProcessOutput, UncapturedOutputGoesNowhere) {
  ProcessSpec spec =
      python("import sys; sys.stdout.buffer.write(b'x' * (1 << 21)); print('e', file=sys.stderr)");
  spec.capture_output = false;
  const ProcessResult result = run_ok(spec);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_EQ(result.stderr_text, "");
}

TEST(ProcessOutput, InvalidUtf8IsReplacedWhenDecoded) {
  const ProcessResult result = run_ok(
      python("import sys; sys.stdout.buffer.write(b'ok \\xff\\xfe caf\\xc3\\xa9 \\xe2\\x82')"));
  EXPECT_EQ(result.stdout_text, "ok \xff\xfe caf\xc3\xa9 \xe2\x82");  // raw bytes as written
  EXPECT_EQ(json::lossy_utf8(result.stdout_text), "ok " + std::string(kReplacement) +
                                                std::string(kReplacement) + " café " +
                                                std::string(kReplacement));
}

TEST(ProcessOutput, CharacterCutByTheCapDecodesAsReplacement) {
  // One ASCII byte, then two-byte characters: the cap falls inside one of them.
  ProcessSpec spec = python("import sys; sys.stdout.write('a' + '\\u00e9' * 40000)");
  spec.output_cap = 65536;
  const ProcessResult result = run_ok(spec);
  ASSERT_EQ(result.stdout_text.size(), 65536u);
  EXPECT_TRUE(result.stdout_truncated);
  std::string expected = "a";
  for (int i = 0; i < 32767; ++i) expected += "\xC3\xA9";
  expected += kReplacement;
  EXPECT_EQ(json::lossy_utf8(result.stdout_text), expected);
}

// Captured output reaches callers as text through the shared decoder; these are the cases that
// matter for it.
TEST(ProcessOutput, DecoderReplacesEachMaximalInvalidSubpart) {
  const std::string r(kReplacement);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text\n", "plain text\n"},
      {"h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E", "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
      {"\xFF", r},
      {"a\x80z", "a" + r + "z"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xF0\x9F\x98", r},  // a four-byte character cut at the end
      {"\xF0\x9F\x98"
       "A",
       r + "A"},  // ... or cut before other text
      {"\xE2\x82x", r + "x"},
      {"\xC3\xA9\xC3", "\xC3\xA9" + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(json::lossy_utf8(input), expected) << "input size " << input.size();
  }
}

// ---------------------------------------------------------------------------------------------
// Exit status

TEST(ProcessExit, ReportsExitCodesAndSignals) {
  struct Case {
    std::string code;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string text;
  };
  const Case cases[] = {
      {"import sys; sys.exit(0)", 0, std::nullopt, "exit status: 0"},
      {"import sys; sys.exit(3)", 3, std::nullopt, "exit status: 3"},
      {"import sys; sys.exit(255)", 255, std::nullopt, "exit status: 255"},
      {"import os, signal; os.kill(os.getpid(), signal.SIGTERM)", std::nullopt, SIGTERM,
       "signal: 15 (SIGTERM)"},
      {"import os, signal; os.kill(os.getpid(), signal.SIGKILL)", std::nullopt, SIGKILL,
       "signal: 9 (SIGKILL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const ProcessResult result = run_ok(python(c.code));
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(exit_status_text(result), c.text);
  }
  EXPECT_EQ(exit_status_text(ProcessResult{}), "unknown status");
}

// ---------------------------------------------------------------------------------------------
// Time limit

TEST(ProcessTimeout, KillsAtTheLimitWithoutExitCode) {
  Ready ready;
  ProcessSpec spec = spec_of("/bin/sh", {"-c", "echo before; " + ready.told() + "; exec sleep 60"});
  ready.hold(spec);
  spec.timeout = 1s;
  const ProcessResult result = run_ok(spec);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.exit_code);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.stdout_text, "before\n");  // what came before the kill is kept
  EXPECT_GE(result.duration, 1s);             // never before the limit
}

TEST(ProcessTimeout, ZeroMeansNoLimit) {
  ProcessSpec spec = spec_of("sleep", {"0.3"});
  spec.timeout = 0ms;
  const ProcessResult result = run_ok(spec);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(ProcessTimeout, ChildThatEndsInTimeIsNotTimedOut) {
  ProcessSpec spec = spec_of("printf", {"%s", "done"});
  spec.timeout = 10s;
  spec.poll_interval = 250ms;
  const ProcessResult result = run_ok(spec);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, "done");
}

TEST(ProcessTimeout, ChildWithoutOutputPipesIsStillKilled) {
  ProcessSpec spec = spec_of("sleep", {"60"});
  spec.capture_output = false;
  spec.timeout = 200ms;
  const ProcessResult result = run_ok(spec);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
}

// The stop is requested as soon as the child has started, and the script it is for says when it
// has written what it writes (`Ready`): the run acts on the stop only from then on, however late
// the script starts.
TEST(ProcessStop, AStopRequestEndsTheRunAsTheLimitWould) {
  struct Case {
    const char* what;
    std::string script;
    bool capture;
    std::chrono::milliseconds limit;
    bool request;
  };
  const Ready ready;
  const Case cases[] = {
      {"a grandchild holds the output", "sleep 60 & echo $!; " + ready.told() + "; wait", true, 60s, true},
      {"no output pipes and no limit", ready.told() + "; exec sleep 60", false, 0ms, true},
      {"no limit, output open", "echo started; " + ready.told() + "; exec sleep 60", true, 0ms, true},
      {"ends on its own while a stop could come", "echo done", true, 0ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec spec = spec_of("/bin/sh", {"-c", c.script});
    spec.capture_output = c.capture;
    spec.timeout = c.limit;
    std::stop_source stop;
    spec.stop = stop.get_token();
    if (c.request) {
      spec.once_started = [&stop](int) { stop.request_stop(); };
      ready.hold(spec);
    }
    const ProcessResult result = run_ok(spec);
    EXPECT_FALSE(result.timed_out);
    if (!c.request) {
      EXPECT_FALSE(result.stopped);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.stdout_text, "done\n");
      continue;
    }
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.not_started);
    EXPECT_FALSE(result.exit_code);
    EXPECT_EQ(result.signal, SIGTERM);
    if (c.script.starts_with("sleep")) {
      EXPECT_TRUE(ends_soon(std::stoi(result.stdout_text)));
    }
  }
}

TEST(ProcessStop, AStopRequestedBeforeTheStartStartsNothing) {
  TempDir dir;
  const fs::path marker = dir.path() / "started";
  ProcessSpec spec = spec_of("/bin/sh", {"-c", ": > '" + marker.string() + "'"});
  std::stop_source stop;
  stop.request_stop();
  spec.stop = stop.get_token();
  const ProcessResult result = run_ok(spec);
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(result.not_started);
  EXPECT_FALSE(result.exit_code);
  EXPECT_FALSE(result.signal);
  EXPECT_FALSE(fs::exists(marker));
}

// A stopped run asks its group to end with SIGTERM first, so that a program that cleans up on it
// (git removes its lock files) can: here the child's handler runs, writes and exits with its own
// code, and the rest of its group goes too.
TEST(ProcessStop, AStoppedRunGetsSigtermFirstAndMayCleanUp) {
  TempDir dir;
  const fs::path ready = dir.path() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  ProcessSpec spec = spec_of(
      "/bin/sh", {"-c", "sleep 60 & echo $!; trap 'echo cleaned; exit 7' TERM; echo > '" + ready.string() +
                            "'; while :; do sleep 1; done"});
  std::stop_source stop;
  spec.stop = stop.get_token();
  std::jthread requester([&] {
    // Once the handler is set: the child says so through the FIFO.
    std::ifstream in(ready);
    char c = 0;
    in.get(c);
    stop.request_stop();
  });
  const ProcessResult result = run_ok(spec);
  requester.join();
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_FALSE(result.signal);
  EXPECT_TRUE(result.stdout_text.ends_with("cleaned\n")) << result.stdout_text;
  EXPECT_TRUE(ends_soon(std::stoi(result.stdout_text)));
}

// A stopped run whose program holds out against SIGTERM (it ignores it, and so does what it
// started) is killed once the grace is over: the run ends all the same. The program says through a
// FIFO that it ignores SIGTERM before the stop is requested.
TEST(ProcessStop, AStoppedRunThatIgnoresSigtermIsKilledAfterTheGrace) {
  TempDir dir;
  const fs::path ready = dir.path() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  ProcessSpec spec = spec_of("/bin/sh", {"-c", "trap '' TERM; echo > '" + ready.string() + "'; exec sleep 60"});
  std::stop_source stop;
  spec.stop = stop.get_token();
  std::jthread requester([&] {
    std::ifstream in(ready);
    char c = 0;
    in.get(c);
    stop.request_stop();
  });
  const ProcessResult result = run_ok(spec);
  requester.join();
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.exit_code);
  EXPECT_EQ(result.signal, SIGKILL);
}

// ---------------------------------------------------------------------------------------------
// Process group

TEST(ProcessGroup, ChildRunsInASessionAndGroupOfItsOwn) {
  const ProcessResult result = run_ok(spec_of("cat", {"/proc/self/stat"}));
  // pid (comm) state ppid pgrp session ...
  std::istringstream fields(result.stdout_text.substr(result.stdout_text.rfind(')') + 2));
  char state = 0;
  long parent = 0;
  long group = 0;
  long session = 0;
  fields >> state >> parent >> group >> session;
  const long pid = std::stol(result.stdout_text);
  EXPECT_EQ(parent, static_cast<long>(::getpid()));
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
}

TEST(ProcessGroup, GrandchildHoldingStdoutIsKilledWithTheGroup) {
  // The shell waits for its background child, which holds the output pipe.
  Ready ready;
  ProcessSpec spec = spec_of("/bin/sh", {"-c", "sleep 60 & echo $!; " + ready.told() + "; wait"});
  ready.hold(spec);
  spec.timeout = 1s;
  const ProcessResult result = run_ok(spec);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.exit_code);
  const pid_t grandchild = std::stoi(result.stdout_text);
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(ProcessGroup, GrandchildLeftBehindCannotHoldTheCallPastTheLimit) {
  // The shell exits at once; its background child keeps the output pipe open.
  Ready ready;
  ProcessSpec spec = spec_of("/bin/sh", {"-c", "sleep 60 & echo $!; " + ready.told()});
  ready.hold(spec);
  spec.timeout = 1s;
  const ProcessResult result = run_ok(spec);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);  // the child itself ended normally
  const pid_t grandchild = std::stoi(result.stdout_text);
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(ProcessGroup, DescendantThatLeftTheGroupCannotHoldTheCall) {
  // The background `setsid` starts a session of its own, so the group kill misses it, and it
  // keeps both output pipes open.
  Ready ready;
  ProcessSpec spec = spec_of("/bin/sh", {"-c", "setsid sleep 60 & echo $!; " + ready.told() + "; exec sleep 60"});
  ready.hold(spec);
  spec.timeout = 1s;
  const ProcessResult result = run_ok(spec);
  ASSERT_FALSE(result.stdout_text.empty());
  const pid_t escaped = std::stoi(result.stdout_text);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_TRUE(result.stdout_truncated);  // reading stopped before the end of the stream
  ::kill(escaped, SIGKILL);
}

// ---------------------------------------------------------------------------------------------
// Standard input

TEST(ProcessInput, ClosedInputReadsEndOfFileAtOnce) {
  const ProcessResult cat = run_ok(spec_of("cat", {}));
  EXPECT_FALSE(cat.timed_out);
  EXPECT_EQ(cat.exit_code, 0);
  EXPECT_EQ(cat.stdout_text, "");

  const ProcessResult read = run_ok(python("import sys; print(repr(sys.stdin.read()))"));
  EXPECT_EQ(read.stdout_text, "''\n");
  EXPECT_FALSE(read.stdin_write_failed);
}

TEST(ProcessInput, PipesDataInAndClosesIt) {
  for (const std::string& data : {std::string(), std::string("one line\n"), pattern(3 << 20)}) {
    SCOPED_TRACE(data.size());
    ProcessSpec spec = spec_of("cat", {});
    spec.stdin_data = data;
    const ProcessResult result = run_ok(spec);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.stdout_text == data);  // megabytes: no diff print
    EXPECT_FALSE(result.stdin_write_failed);
    EXPECT_EQ(result.stdin_error, "");
  }
}

// The input worked out while the child starts: the callback runs once the child runs (it waits
// here for the child's first word), and what it answers is what the child reads, empty or
// megabytes.
TEST(ProcessInput, InputWorkedOutOnceTheChildRunsIsWhatItReads) {
  TempDir dir;
  const fs::path started = dir.path() / "started";
  for (const std::string& data : {std::string(), std::string("one line\n"), pattern(3 << 20)}) {
    SCOPED_TRACE(data.size());
    fs::remove(started);
    ProcessSpec spec = spec_of("/bin/sh", {"-c", "echo $$ > \"$1\"; exec cat", "sh", started.string()});
    bool child_ran = false;
    spec.input_once_started = [&]() -> std::optional<std::string> {
      for (int i = 0; i < 6000 && !child_ran; ++i) {
        child_ran = fs::exists(started) && fs::file_size(started) > 0;
        if (!child_ran) std::this_thread::sleep_for(5ms);
      }
      return data;
    };
    const ProcessResult result = run_ok(spec);
    EXPECT_TRUE(child_ran);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.stdout_text == data);  // megabytes: no diff print
    EXPECT_FALSE(result.stdin_write_failed);
    EXPECT_FALSE(result.called_off);
  }
}

// A callback that answers none calls the run off: the child, which waits for its input, is
// killed with its group and reaped, nothing of it is left open, and the result says so.
TEST(ProcessInput, NoInputCallsTheRunOffAndLeavesNothingRunning) {
  TempDir dir;
  const fs::path started = dir.path() / "started";
  const std::size_t descriptors = open_descriptor_count();
  ProcessSpec spec = spec_of(
      "/bin/sh", {"-c", "sleep 60 & echo $! > \"$1\"; cat; echo read", "sh", started.string()});
  pid_t grandchild = 0;
  spec.input_once_started = [&]() -> std::optional<std::string> {
    for (int i = 0; i < 6000 && grandchild == 0; ++i) {
      std::ifstream pid(started);
      if (!(pid >> grandchild)) std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  };
  const ProcessResult result = run_ok(spec);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(result.called_off);
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_FALSE(result.stdin_write_failed);
  EXPECT_TRUE(ends_soon(grandchild));
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(ProcessInput, InputTheChildDoesNotTakeIsReportedNotFatal) {
  // `true` reads nothing; the part that `head` leaves unread is not taken either.
  for (ProcessSpec spec : {spec_of("true", {}), spec_of("head", {"-c", "10"})}) {
    SCOPED_TRACE(spec.program);
    spec.stdin_data = pattern(4 << 20);
    const ProcessResult result = run_ok(spec);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.stdin_write_failed);
    EXPECT_EQ(result.stdin_error, "Broken pipe");
    EXPECT_FALSE(result.timed_out);
  }
  // The broken pipe left no SIGPIPE pending on this thread.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessStart, ChildGetsDefaultSignalsAndAnEmptyMaskWhateverTheCallerHas) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const ProcessResult result = run_ok(spec_of("cat", {"/proc/self/status"}));

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  // The masks of the standard signals 1 to 31 (the C library keeps two real-time signals of
  // its own out of the child's reach).
  auto mask = [&](const std::string& key) {
    const auto at = result.stdout_text.find(key + ":\t");
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) return ~0ull;
    return std::stoull(result.stdout_text.substr(at + key.size() + 2, 16), nullptr, 16) &
           0x7fffffffull;
  };
  EXPECT_EQ(mask("SigBlk"), 0u);
  EXPECT_EQ(mask("SigIgn"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Start, search path, working directory, environment

TEST(ProcessStart, ReportsTheSystemErrorWhenNothingStarts) {
  struct Case {
    ProcessSpec spec;
    int code;
  };
  ProcessSpec missing = spec_of("brimvale-no-such-program", {});
  ProcessSpec missing_path = spec_of("/nonexistent/brimvale-program", {});
  ProcessSpec missing_dir = spec_of("true", {});
  missing_dir.cwd = "/nonexistent/brimvale-folder";
  ProcessSpec empty_path = spec_of("printf", {"x"});
  empty_path.env_changes = {{"PATH", "/nonexistent"}};
  ProcessSpec not_executable = spec_of("passwd", {});
  not_executable.search_path = "/etc";
  ProcessSpec nul_argument = spec_of("printf", {std::string("cut\0tail", 8)});
  ProcessSpec bad_env_name = spec_of("true", {});
  bad_env_name.env_changes = {{"A=B", "x"}};
  const Case cases[] = {{nul_argument, EINVAL},  {bad_env_name, EINVAL}, {missing, ENOENT},
                        {missing_path, ENOENT},  {missing_dir, ENOENT},  {empty_path, ENOENT},
                        {not_executable, EACCES}};
  // Each of the guards' watchers holds two descriptors (its socket and its pidfd) for the life of
  // the process, from the first run on.
  ASSERT_TRUE(GroupGuard::prepare());
  const std::size_t descriptors = open_descriptor_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.program);
    auto result = run_process(c.spec);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProcessErrorKind::start);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, std::string(strerror(c.code)));
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(ProcessStart, ResolveProgramSearchesAbsoluteEntriesInOrder) {
  TempDir dir;
  fs::copy_file("/usr/bin/true", dir.path() / "bv-probe");
  fs::permissions(dir.path() / "bv-probe", fs::perms::owner_all);
  const std::string relative = fs::relative(dir.path(), fs::current_path()).string();
  ASSERT_NE(relative.front(), '/');

  const std::string probe = (dir.path() / "bv-probe").string();
  struct Case {
    std::string name;
    std::string search_path;
    std::string found;  // empty: not found
    int code = 0;
  };
  const Case cases[] = {
      {"bv-probe", "/nonexistent:" + dir.path().string(), probe},
      {"bv-probe", dir.path().string() + "/", probe},
      {"bv-probe", "/usr/bin", "", ENOENT},
      {"bv-probe", relative, "", ENOENT},              // relative entries are never used
      {"bv-probe", ":" + relative + ":", "", ENOENT},  // nor empty ones
      {"bin", "/usr", "", ENOENT},                     // a folder is not a program
      {"passwd", "/etc", "", EACCES},                  // a file without execute permission
      {"passwd", "/etc:" + dir.path().string(), "", EACCES},
      {"/any/path/taken/as/is", "", "/any/path/taken/as/is"},
      {"", "/usr/bin", "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.search_path);
    auto found = resolve_program(c.name, c.search_path);
    if (c.found.empty()) {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().code, c.code);
    } else {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      EXPECT_EQ(found->string(), c.found);
    }
  }

  // The spec's own search path finds it too, and wins over PATH.
  ProcessSpec spec = spec_of("bv-probe", {});
  spec.search_path = dir.path().string();
  EXPECT_EQ(run_ok(spec).exit_code, 0);
}

TEST(ProcessStart, RunsInTheGivenWorkingDirectory) {
  TempDir dir;
  ProcessSpec spec = python("import os; print(os.getcwd())");
  spec.cwd = dir.path();
  EXPECT_EQ(run_ok(spec).stdout_text, dir.path().string() + "\n");
}

TEST(ProcessStart, EnvironmentIsInheritedChangedOrReplaced) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(run_ok(spec_of("printenv", {"PATH"})).stdout_text, std::string(path) + "\n");

  ProcessSpec changed = spec_of("printenv", {"BV_SET", "PATH"});
  changed.env_changes = {{"BV_SET", "first"}, {"BV_SET", "second"}, {"PATH", std::nullopt}};
  changed.search_path = "/usr/bin:/bin";
  const ProcessResult after_changes = run_ok(changed);
  EXPECT_EQ(after_changes.stdout_text, "second\n");  // PATH is gone: printenv exits 1
  EXPECT_EQ(after_changes.exit_code, 1);

  ProcessSpec replaced = spec_of("env", {});
  replaced.environment = std::vector<std::string>{"ONLY=1", "DROPPED=x"};
  replaced.env_changes = {{"DROPPED", std::nullopt}, {"ADDED", "2"}};
  replaced.search_path = "/usr/bin:/bin";
  EXPECT_EQ(run_ok(replaced).stdout_text, "ONLY=1\nADDED=2\n");

  // Without a search path of its own, the program is looked up on the child's PATH.
  ProcessSpec child_path = spec_of("env", {});
  child_path.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  EXPECT_EQ(run_ok(child_path).stdout_text, "PATH=/usr/bin:/bin\n");
}

// ---------------------------------------------------------------------------------------------
// Descriptors and threads

TEST(ProcessDescriptors, OnlyTheStandardStreamsReachTheChild) {
  // A descriptor this process opened without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  ASSERT_GE(::dup2(stray, 200), 0);

  const std::string list = "import os; print(sorted(int(f) for f in os.listdir('/proc/self/fd')))";
  ProcessSpec piped = python(list);
  piped.stdin_data = "input";
  // 3 is the listing's own descriptor.
  EXPECT_EQ(run_ok(python(list)).stdout_text, "[0, 1, 2, 3]\n");
  EXPECT_EQ(run_ok(piped).stdout_text, "[0, 1, 2, 3]\n");
  ::close(200);
  ::close(stray);
}

TEST(ProcessDescriptors, NoRunLeavesADescriptorOpen) {
  // Each of the guards' watchers holds two descriptors (its socket and its pidfd) for the life of
  // the process, from the first run on.
  ASSERT_TRUE(GroupGuard::prepare());
  const std::size_t before = open_descriptor_count();
  ProcessSpec input = spec_of("head", {"-c", "1"});
  input.stdin_data = pattern(1 << 20);
  ProcessSpec timeout = spec_of("/bin/sh", {"-c", "sleep 60 & wait"});
  timeout.timeout = 100ms;
  for (const ProcessSpec& spec :
       {spec_of("printf", {"x"}), input, timeout, spec_of("nope-x", {})}) {
    (void)run_process(spec);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(ProcessThreads, ConcurrentRunsKeepTheirOwnOutput) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 12;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int run = 0; run < kRuns; ++run) {
        const std::string label = "thread-" + std::to_string(t) + "-run-" + std::to_string(run);
        ProcessSpec spec;
        spec.timeout = 60s;
        if (run % 3 == 0) {
          spec.program = "cat";
          spec.stdin_data = label + pattern(200000);
        } else {
          spec.program = "printf";
          spec.args = {"%s", label};
        }
        auto result = run_process(spec);
        const std::string expected = spec.stdin_data.value_or(label);
        if (!result || result->stdout_text != expected || result->exit_code != 0) {
          ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}

// ---------------------------------------------------------------------------------------------
// Git

TEST(GitProcessSpec, AddsTheSafeDefaults) {
  const ProcessSpec spec = git_process_spec(fs::path("/repo"), {"status", "--porcelain"});
  EXPECT_EQ(spec.program, "git");
  EXPECT_EQ(spec.args,
            (std::vector<std::string>{"-c", "core.fsmonitor=false", "status", "--porcelain"}));
  EXPECT_EQ(spec.cwd, fs::path("/repo"));
  EXPECT_FALSE(spec.environment);
  EXPECT_FALSE(spec.stdin_data);
  EXPECT_EQ(spec.output_cap, 0u);
  EXPECT_EQ(spec.timeout, 0ms);
  EXPECT_FALSE(git_process_spec(std::nullopt, {"--version"}).cwd);
}

TEST(GitProcessSpec, GitRunsWithTheOverridesAndTakesAPatchOnStandardInput) {
  TempDir dir;
  const std::vector<EnvChange> isolated = {{"HOME", dir.path().string()},
                                           {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto git = [&](std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    ProcessSpec spec = git_process_spec(dir.path(), std::move(args));
    spec.env_changes.insert(spec.env_changes.end(), isolated.begin(), isolated.end());
    spec.stdin_data = std::move(input);
    spec.timeout = 60s;  // only against a hang in this test
    return run_ok(spec);
  };
  ASSERT_EQ(git({"init", "-q"}).exit_code, 0);
  EXPECT_EQ(git({"config", "--get", "core.fsmonitor"}).stdout_text, "false\n");

  ProcessSpec env = git_process_spec(dir.path(), {});
  env.program = "printenv";
  env.args = {"GIT_OPTIONAL_LOCKS", "GIT_TERMINAL_PROMPT"};
  EXPECT_EQ(run_ok(env).stdout_text, "0\n0\n");

  const std::string patch =
      "diff --git a/hello.txt b/hello.txt\n"
      "new file mode 100644\n"
      "--- /dev/null\n"
      "+++ b/hello.txt\n"
      "@@ -0,0 +1 @@\n"
      "+hello\n";
  EXPECT_EQ(git({"apply", "--check", "--whitespace=nowarn", "-"}, patch).exit_code, 0);
  const ProcessResult applied = git({"apply", "--whitespace=nowarn", "-"}, patch);
  EXPECT_EQ(applied.exit_code, 0);
  EXPECT_FALSE(applied.stdin_write_failed);
  std::ifstream written(dir.path() / "hello.txt");
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "hello");
}

}  // namespace
}  // namespace bv
