#pragma once
// The error of the scanning engine and the command runner, the safety rules of a structured
// command, and the canonical folders a command may run in.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/command_invocation.hpp"

namespace bv {

enum class AutomationErrorKind {
  WorkspaceNotFound,
  WorkspaceNotDirectory,
  WorkspaceScan,
  WorkspaceRead,
  CommandStart,
  EmptyExecutable,
  UnsafeExecutable,
  BlockedShell,
  ControlCharacters,
  WorkingDirNotRelative,
  WorkingDirOutsideWorkspace,
  ArgumentTooLong,
  CommandLineTooLong,
  OutputCapture,
  OutputReaderJoin,
};

// Shown only through message(). `detail` is the payload's text (a path, an executable, an
// argument, an error text, a size); `cause` is the second payload of CommandStart (its error
// text) and of CommandLineTooLong (the system's limit).
struct AutomationError {
  AutomationErrorKind kind{};
  std::string detail;
  std::string cause;

  std::string message() const;
  bool operator==(const AutomationError&) const = default;

  static AutomationError workspace_not_found(std::string path) { return {AutomationErrorKind::WorkspaceNotFound, std::move(path), {}}; }
  static AutomationError workspace_not_directory(std::string path) { return {AutomationErrorKind::WorkspaceNotDirectory, std::move(path), {}}; }
  static AutomationError workspace_scan(std::string error) { return {AutomationErrorKind::WorkspaceScan, std::move(error), {}}; }
  static AutomationError workspace_read(std::string error) { return {AutomationErrorKind::WorkspaceRead, std::move(error), {}}; }
  static AutomationError command_start(std::string executable, std::string error) {
    return {AutomationErrorKind::CommandStart, std::move(executable), std::move(error)};
  }
  static AutomationError empty_executable() { return {AutomationErrorKind::EmptyExecutable, {}, {}}; }
  static AutomationError unsafe_executable(std::string executable) { return {AutomationErrorKind::UnsafeExecutable, std::move(executable), {}}; }
  static AutomationError blocked_shell(std::string executable) { return {AutomationErrorKind::BlockedShell, std::move(executable), {}}; }
  static AutomationError control_characters(std::string argument) { return {AutomationErrorKind::ControlCharacters, std::move(argument), {}}; }
  static AutomationError working_dir_not_relative(std::string dir) { return {AutomationErrorKind::WorkingDirNotRelative, std::move(dir), {}}; }
  static AutomationError working_dir_outside_workspace(std::string dir) {
    return {AutomationErrorKind::WorkingDirOutsideWorkspace, std::move(dir), {}};
  }
  static AutomationError argument_too_long(std::size_t bytes) {
    return {AutomationErrorKind::ArgumentTooLong, std::to_string(bytes), {}};
  }
  static AutomationError command_line_too_long(std::size_t bytes, std::size_t limit) {
    return {AutomationErrorKind::CommandLineTooLong, std::to_string(bytes), std::to_string(limit)};
  }
  static AutomationError output_capture() { return {AutomationErrorKind::OutputCapture, {}, {}}; }
  static AutomationError output_reader_join() { return {AutomationErrorKind::OutputReaderJoin, {}, {}}; }
};

template <class T>
using AutomationResult = std::expected<T, AutomationError>;

// An AutomationError turned into its message text, as command handlers reply it.
template <class T>
std::expected<T, std::string> with_message(AutomationResult<T> result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

// True when the text holds one of $ & ; < > ` |.
bool contains_shell_metacharacter(std::string_view text);
// True for the code points U+0000..U+001F and U+007F..U+009F anywhere in the UTF-8 text.
bool contains_control_character(std::string_view text);

// The rules an invocation must pass before it is offered, queued or run; the first that fails.
// The shell rule looks through wrappers such as `env` (automation/shell_rule.hpp) and refuses
// with the executable as given. Last, the command must fit into a program's start
// (`check_argument_space` with this process's environment, which the command inherits).
AutomationResult<void> validate_command_invocation(const CommandInvocation& invocation);

// What a program's start (execve) takes on Linux: each argument at most 131072 bytes with its
// terminating NUL, and every argument and environment entry together, each with its NUL and its
// pointer, at most `budget` bytes.
inline constexpr std::size_t kMaxArgumentBytes = 131072;
struct ArgumentSpace {
  std::size_t budget = 0;
  // What the environment takes of it.
  std::size_t environment_bytes = 0;
};
// The budget of this process's children (`sysconf(_SC_ARG_MAX)`, at most the kernel's 6 MiB)
// and what this process's environment takes of it.
ArgumentSpace this_process_argument_space();
// "command argument of {n} bytes is over the system's limit of 131071 bytes for one argument"
// for the first argument too long; "command line of {n} bytes with its environment is over the
// system's limit of {budget} bytes for a program's arguments and environment" for a whole that
// does not fit, the executable counted as the first argument.
AutomationResult<void> check_argument_space(const CommandInvocation& invocation, const ArgumentSpace& space);

// The invocation when it passes validation, otherwise none. Nothing is trimmed or normalised.
std::optional<CommandInvocation> command_invocation_from_owned(std::string executable, std::vector<std::string> args,
                                                               std::optional<std::string> working_dir);
std::optional<CommandInvocation> command_invocation(std::string_view executable,
                                                    std::initializer_list<std::string_view> args,
                                                    std::optional<std::string_view> working_dir = std::nullopt);

// The canonical form of a workspace folder: it must exist and be a directory; the result is
// absolute with every symbolic link resolved.
AutomationResult<std::filesystem::path> canonical_workspace_path(const std::filesystem::path& path);

// The canonical directory an (already validated) invocation runs in. Symbolic links are resolved
// before containment is checked, so no link leads a command out of the workspace.
AutomationResult<std::filesystem::path> resolve_command_working_dir(const std::filesystem::path& root,
                                                                    const CommandInvocation& invocation);

}  // namespace bv
