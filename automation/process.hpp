#pragma once
// Child processes: the one place where the application starts, feeds, watches, times out and
// reaps other programs (git, structured local commands, the Codex tool).
//
// A run never goes through a shell: the program gets exactly the argument list it is given.
// Every child starts in a session and process group of its own, without a controlling terminal,
// with every signal at its default disposition and an empty signal mask, and with only its three
// standard streams open. Standard input is the null device, or a pipe that carries the given
// bytes and is then closed. Standard output and standard error are read through pipes at the
// same time as the input is written, so neither side can block the other, and each stream keeps
// at most its cap (the rest is read and dropped, so a chatty child never stalls).
//
// The time limit covers the whole run. When it passes, the whole process group is killed with
// SIGKILL; output is then drained for a short grace period and the pipes are closed, so a
// descendant that left the group and still holds a pipe cannot keep the call waiting. However the
// run ends, what is left of its group (a process the child started and left running) is killed
// with SIGKILL before the child is reaped: no process of a run outlives it in its group. The
// child is always reaped before the call returns, whatever happened.
//
// Nor does the group outlive this process: while the run goes on, a guard (automation/
// group_guard.hpp) kills the whole group should this process end first, even by SIGKILL. The guard
// is in place before the program runs (automation/guarded_start.hpp).
//
// All functions are thread-safe: several runs may go on at once on different threads. A run
// never raises SIGPIPE in the process and changes no process-wide state, apart from the guards'
// watchers that the first run starts.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// One change to the child's environment: `value` set means NAME=value, nullopt removes NAME.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct ProcessSpec {
  // A bare name (looked up on the search path, see `resolve_program`) or a path containing "/"
  // (used as it is; a relative one is taken from the child's working directory).
  std::string program;
  // The arguments after the program name (argv[1] onwards), each passed unchanged.
  std::vector<std::string> args;
  // The child's working directory; nullopt keeps the caller's.
  std::optional<std::filesystem::path> cwd;
  // The child's whole environment as "NAME=value" entries; nullopt inherits this process's.
  std::optional<std::vector<std::string>> environment;
  // Applied in order on top of `environment` (or the inherited one).
  std::vector<EnvChange> env_changes;
  // The search path for a bare program name; nullopt uses the PATH of the child's final
  // environment (after `env_changes`), or the system's default path when that has no PATH.
  std::optional<std::string> search_path;
  // Bytes written to the child's standard input, which is then closed; nullopt gives the child
  // the null device, so any read sees end of file at once.
  std::optional<std::string> stdin_data;
  // When set, called on the calling thread once the child has started (its group guarded) and
  // before any input is written: answers the bytes for its standard input, in place of
  // `stdin_data`, or nullopt to call the run off (the group is killed and the child reaped at
  // once, and the result says `called_off`). For work that the child's own start-up can hide,
  // where the program reads all of its input before it does anything else.
  std::function<std::optional<std::string>()> input_once_started;
  // When set, called on the calling thread with the child's process id once the child has started
  // (its group guarded), before `input_once_started` and before any input is written: for a caller
  // that keeps the child's identity where a later process can look for it.
  std::function<void(int pid)> once_started;
  // false sends standard output and standard error to the null device instead of capturing them.
  bool capture_output = true;
  // The most bytes kept of each output stream; 0 keeps everything.
  std::size_t output_cap = 0;
  // The time limit of the whole run; 0 means none (the call waits for the child and for the end
  // of both output streams).
  std::chrono::milliseconds timeout{0};
  // A stop requested through this token ends the run: within one poll interval the group gets
  // SIGTERM (git removes its lock files on it) and has three seconds to end (none once
  // `end_stop_graces` was called), then it is killed as at the time limit (what it wrote last is
  // drained, the child is reaped); the result then says `stopped`. A stop requested before the
  // run starts nothing: the result says `stopped` and `not_started` and holds no exit code and no
  // signal.
  std::stop_token stop;
  // True for a program that undoes what it holds when SIGTERM ends it (git removes its lock
  // files): a stop gives it its three seconds to end even once `end_stop_graces` was called, so
  // that the kill a hurried stop brings forward never leaves its locks behind. What it started
  // is killed as soon as it has ended, as for any stopped run. `git_process_spec` sets it.
  bool keeps_stop_grace = false;
  // The longest the run sleeps between two checks of the child and the clock. Output and the
  // child's end wake it at once where the system allows; the interval bounds how late the time
  // limit can strike and how late an ended child is noticed otherwise.
  std::chrono::milliseconds poll_interval{25};
};

struct ProcessResult {
  // The exit code (0 to 255) when the child exited on its own; nullopt when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the child, if one did (SIGKILL after the time limit).
  std::optional<int> signal;
  // True when the time limit passed before the run was over: either the child was still running
  // (it was then killed: `exit_code` is nullopt and `signal` is SIGKILL), or the child had ended
  // but a descendant still held its output open (the rest of the group was killed; the child's
  // own status is kept).
  bool timed_out = false;
  // True when the run was stopped through `ProcessSpec::stop` before it was over (the same
  // outcome as `timed_out` otherwise).
  bool stopped = false;
  // True when the stop came before the child was started: nothing ran (`stopped` is set too).
  bool not_started = false;
  // True when `input_once_started` called the run off: the child got no input and was killed;
  // it holds no exit code.
  bool called_off = false;
  // The captured raw bytes, at most `output_cap` of each; empty when output is not captured.
  // Callers that need text decode them with `json::lossy_utf8` (core/json.hpp), which replaces
  // each maximal invalid sequence by U+FFFD; a character cut by the cap becomes U+FFFD there.
  std::string stdout_text;
  std::string stderr_text;
  // True when bytes beyond the cap were dropped, or when reading stopped before the end of the
  // stream because a descendant held it open past the grace period after the time limit.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // True when `stdin_data` was given and not all of it reached the pipe (the child exited or
  // closed its input early, or the run ended before the input was taken). A caller that needs the
  // child to have had its whole input (a patch applied from standard input) must treat this as a
  // failure even when the exit code is 0.
  bool stdin_write_failed = false;
  // The operating system's description of the failed write, when `stdin_write_failed` is set
  // because a write failed ("Broken pipe"); empty when the input was merely not all taken.
  std::string stdin_error;
  // From just before the child was set up until both output streams were done and it was reaped.
  std::chrono::milliseconds duration{0};
};

enum class ProcessErrorKind {
  // The child could not be started: the program was not found or not executable, the working
  // directory was missing, pipes or the spawn failed, or the description of the child was
  // malformed (EINVAL: a NUL byte in a text, an empty environment name or one holding "="), or
  // its guard could not be started. No child was left behind.
  start,
  // Watching the started child failed (polling or reading its output gave an I/O error). The
  // child has been killed with its group and reaped.
  io,
};

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::start;
  // The errno value behind the failure.
  int code = 0;
  // The operating system's description of `code` ("No such file or directory"), for callers to
  // put into their own messages.
  std::string message;
};

// Starts `spec.program` with its arguments, feeds its input, collects its output and waits for
// it as described at the top of this file.
std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& spec);

// Ends the grace of every stopped run, from now on: a run that a stop ends (or is ending) has its
// group killed at once after its SIGTERM instead of up to three seconds later, unless its program
// keeps its grace (`ProcessSpec::keeps_stop_grace`: git, whose group is killed once git has ended). For a second
// interrupt while the application closes: the user will not wait. One atomic store, so a signal
// handler may call it.
void end_stop_graces();

// The tests' hold, never called by the product: from the call on, no stop of this process races a
// clock, so that a test shows what a program does on SIGTERM however slow the machine is. A stopped
// run's group is killed only once its program has ended (or, for a program that does not keep its
// grace, once `end_stop_graces` ends it); the guards' watcher, should this process die, kills a
// group only once its leader has ended (`GroupGuard::hold_grace`); and the application's closing
// waits for its runs without a bound (it asks `stop_graces_held`). Call it before the first run
// starts. A program that never ends on SIGTERM is then never killed by a stop: a test that holds
// the graces runs only programs that end on it, or ends their grace itself.
void hold_stop_graces();
bool stop_graces_held();

// Finds an executable for `name`. A name containing "/" is returned unchanged without a check.
// Otherwise each entry of `search_path` (entries separated by ":") is tried in order and the
// first regular file with execute permission is returned. Empty and relative entries are passed
// over, so a program is never picked up from whatever the current folder happens to be.
// Fails with ENOENT when nothing is found, or EACCES when only a file without execute permission
// matched (as execvp reports it); a `ProcessError` of kind `start`.
std::expected<std::filesystem::path, ProcessError> resolve_program(std::string_view name,
                                                                   std::string_view search_path);

// The exit status the way it is usually printed: "exit status: 3" for an exit, "signal: 9
// (SIGKILL)" for a signal, "unknown status" when the result has neither.
std::string exit_status_text(const ProcessResult& result);

// The spec for one `git` call: program "git" from this process's PATH, the arguments
// "-c" "core.fsmonitor=false" before `args`, the working directory `root` when given, the
// environment inherited with GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0 (a read never takes
// optional locks, and a remote that wants a password fails instead of waiting for a prompt),
// standard input from the null device, both outputs captured whole, no time limit, and a stop's
// grace kept whatever a second signal asks (`keeps_stop_grace`). Set
// `stdin_data` on the result to pipe a patch in.
ProcessSpec git_process_spec(std::optional<std::filesystem::path> root,
                             std::vector<std::string> args);

}  // namespace bv
