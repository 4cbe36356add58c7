#pragma once
// The structured local command runner: one approved `CommandInvocation` run inside a workspace,
// never through a shell. The executable is looked up on the curated developer search path,
// standard input is the null device, each output stream keeps its first 65,536 bytes (the rest is
// read and dropped, so a chatty command never blocks), and the run is polled every 25 ms until it
// ends or outlives its time limit.
//
// The command starts in a process group of its own. At the time limit the whole group is killed,
// and a descendant that still holds an output pipe cannot keep the answer waiting beyond a short
// grace period. Whatever is left of the group when the run ends is killed too, so a process the
// command started and left running never outlives the run in its group. The command is always
// reaped before the call returns.
//
// The runner decides nothing about approval, policy or trust; the local executor does that before
// it calls here. It validates the invocation itself all the same, so a process is only ever
// started for an invocation that passes the safety rules.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "automation/invocation_rules.hpp"
#include "core/command_invocation.hpp"

namespace bv {

inline constexpr std::size_t kCommandOutputCap = 65536;
inline constexpr std::chrono::milliseconds kCommandPollInterval{25};

// What one run did. Held in memory only; the local executor copies it into an execution record.
struct CommandRunOutput {
  // The first 65,536 bytes of each stream, decoded as UTF-8 with invalid sequences replaced by
  // U+FFFD (a character cut by the cap becomes U+FFFD). Nothing marks dropped bytes.
  std::string stdout_text;
  std::string stderr_text;
  // The canonical folder the command ran in, as text.
  std::string working_directory;
  // The exit code when the command exited (0 to 255); none when a signal ended it, including the
  // kill at the time limit.
  std::optional<std::int32_t> exit_code;
  // From just before the process was set up until both output streams were done; saturating.
  std::uint64_t duration_ms = 0;
  // True when the time limit was reached before the run was over and the group was killed.
  bool timed_out = false;
  // True when the caller's stop came before the run was over and the group was killed.
  bool stopped = false;
  // True when the stop came before the command was started: nothing ran (`stopped` is set too).
  bool not_started = false;
};

// The search path every local command gets, in the PATH format: the inherited PATH entries (in
// order, empty ones kept), then under HOME ".local/bin", ".cargo/bin", ".npm-global/bin",
// ".volta/bin", ".bun/bin", ".nvm/current/bin" (only when HOME is set), then "/opt/homebrew/bin",
// "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin". No entry is tested or
// de-duplicated. When HOME holds ":" the entries cannot be joined and the inherited PATH is
// returned unchanged (empty when PATH is not set).
std::string developer_command_path();
// The same from explicit values of PATH and HOME (none: not set).
std::string developer_command_path_from(std::optional<std::string_view> path, std::optional<std::string_view> home);

// Runs the invocation in `workspace` (or its working directory below it) with the time limit
// `limit` (0: no limit). Errors, in the order they are checked: the invocation's validation,
// the workspace's canonicalisation, the working directory's resolution, then
// "failed to start command `{}`: {}" when the program cannot be started and
// "failed to read workspace: {}" when watching the started command fails. A command that exits
// non-zero, is ended by a signal or is killed at the limit is a normal result. A stop requested
// through `stop` ends the run as the limit does (within one poll), and the result says `stopped`.
AutomationResult<CommandRunOutput> run_command_invocation(std::filesystem::path workspace,
                                                          const CommandInvocation& invocation,
                                                          std::chrono::milliseconds limit,
                                                          std::stop_token stop = {});

}  // namespace bv
