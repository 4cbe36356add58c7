/*
 * Decides whether a command may be run and in which folder. validate_command_invocation applies
 * the rules on the executable, arguments and working folder in a fixed order, ends with the size
 * check, and returns the first failure as an AutomationError. The command_invocation functions
 * build a value and hand it out only if it passes. Validation judges the working folder by its
 * spelling alone, so resolve_command_working_dir must still resolve links on disk and compare the
 * result with the workspace root.
 */
#include "automation/invocation_rules.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "automation/shell_rule.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace bv {

namespace fs = std::filesystem;

// The meaning of detail depends on the kind: a path, an executable, an argument, or a byte count
// for the two size errors. For CommandLineTooLong, cause holds the budget.
std::string AutomationError::message() const {
  // Every payload is a received value (a path, an executable, an argument) or holds one.
  const std::string shown = echoed(detail);
  switch (kind) {
    case AutomationErrorKind::WorkspaceNotFound: return fmt("workspace path does not exist: {}", shown);
    case AutomationErrorKind::WorkspaceNotDirectory: return fmt("workspace path is not a directory: {}", shown);
    case AutomationErrorKind::WorkspaceScan: return fmt("failed to scan workspace: {}", shown);
    case AutomationErrorKind::WorkspaceRead: return fmt("failed to read workspace: {}", shown);
    case AutomationErrorKind::CommandStart: return fmt("failed to start command `{}`: {}", shown, cause);
    case AutomationErrorKind::EmptyExecutable: return "command executable cannot be empty";
    case AutomationErrorKind::UnsafeExecutable:
      return fmt("command executable is not safe for structured execution: {}", shown);
    case AutomationErrorKind::BlockedShell: return fmt("shell executable is blocked by default: {}", shown);
    case AutomationErrorKind::ControlCharacters:
      return fmt("command argument contains unsupported control characters: {}", shown);
    case AutomationErrorKind::WorkingDirNotRelative:
      return fmt("command working directory must stay workspace-relative: {}", shown);
    case AutomationErrorKind::WorkingDirOutsideWorkspace:
      return fmt("command working directory is outside the workspace: {}", shown);
    // kMaxArgumentBytes counts the terminating NUL, so the longest text an argument may have is
    // one byte less.
    case AutomationErrorKind::ArgumentTooLong:
      return fmt("command argument of {} bytes is over the system's limit of {} bytes for one argument", detail,
                 kMaxArgumentBytes - 1);
    case AutomationErrorKind::CommandLineTooLong:
      return fmt("command line of {} bytes with its environment is over the system's limit of {} bytes for a "
                 "program's arguments and environment",
                 detail, cause);
    case AutomationErrorKind::OutputCapture: return "failed to capture command output";
    case AutomationErrorKind::OutputReaderJoin: return "failed to join command output reader";
  }
  // Reached only if kind holds a value without a case. The switch has no default label, which lets
  // a compiler warn when a new kind is not handled.
  return "unknown automation error";
}

namespace {

// Tests code points, not bytes. In UTF-8, U+00C0 is the bytes C3 80, and a byte test would take
// the 80 for a control character. Tab and newline count as controls; space (0x20) does not.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// decode_utf8_at reports the length of each character through len, which must be at least 1 for
// the loop to advance. Empty text gives false.
bool any_char(std::string_view s, bool (*pred)(char32_t)) {
  for (size_t i = 0, len = 0; i < s.size(); i += len)
    if (pred(decode_utf8_at(s, i, len))) return true;
  return false;
}

// Accepts bare names only: "tool" passes, while "bin/tool", "my tool" and "a;b" are refused. An
// empty string passes every test here, so the caller has to reject it first.
bool is_unsafe_executable(std::string_view executable) {
  if (trim(executable) != executable) return true;
  if (any_char(executable, is_unicode_whitespace)) return true;
  if (executable.find_first_of("/\\") != std::string_view::npos) return true;
  return contains_shell_metacharacter(executable);
}

// Splitting at "/" must give only plain names and "." (empty segments are skipped): no leading
// root and no "..".
bool is_relative_dir(std::string_view dir) {
  auto trimmed = trim(dir);
  if (trimmed.empty() || trimmed != dir) return false;
  if (contains_control_character(dir)) return false;
  if (dir.front() == '/') return false;
  size_t start = 0;
  // The condition is "<=" so that the empty segment after a trailing "/" is visited too; substr
  // accepts a start equal to the size. For "a/../b" the segments are "a" and then "..", which ends
  // the loop. "a..b" is one segment and passes.
  while (start <= dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string_view::npos) end = dir.size();
    if (dir.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string display(const fs::path& path) { return json::lossy_utf8(path.native()); }

// A NUL inside a path from the page would cut it short at the system call, naming another folder.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// realpath(3): absolute, every symbolic link resolved, "." and ".." removed; the path must exist.
AutomationResult<fs::path> canonicalize(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(AutomationError::workspace_read(os_error_text(EINVAL)));
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free. A null result is never passed to the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(AutomationError::workspace_read(os_error_text(errno)));
  return fs::path(resolved.get());
}

// Compares whole path components, so "/work/ab" does not lie under "/work/a", as a comparison of
// string prefixes would say. The root itself counts as under the root. No links or ".." are
// resolved here: both paths must be canonical.
bool lies_under(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

// A byte search is enough because these characters are ASCII, and no multi-byte UTF-8 character
// contains an ASCII byte.
bool contains_shell_metacharacter(std::string_view text) {
  return text.find_first_of("$&;<>`|") != std::string_view::npos;
}

bool contains_control_character(std::string_view text) { return any_char(text, is_control); }

AutomationResult<void> validate_command_invocation(const CommandInvocation& invocation) {
  const std::string& exe = invocation.executable;
  // Has to come before the next check, which lets an empty name through. A name of spaces alone is
  // also reported as empty here, not as unsafe.
  if (trim(exe).empty()) return std::unexpected(AutomationError::empty_executable());
  if (is_unsafe_executable(exe)) return std::unexpected(AutomationError::unsafe_executable(exe));
  if (names_shell(invocation)) return std::unexpected(AutomationError::blocked_shell(exe));
  for (const auto& arg : invocation.args)
    if (contains_control_character(arg)) return std::unexpected(AutomationError::control_characters(arg));
  // A missing working folder is valid and means the workspace root, but one that is present and
  // empty is refused.
  if (invocation.working_dir && !is_relative_dir(*invocation.working_dir))
    return std::unexpected(AutomationError::working_dir_not_relative(*invocation.working_dir));
  // Measures against the environment this process has at the time of the call, so the same command
  // can pass once and fail after the environment has grown.
  return check_argument_space(invocation, this_process_argument_space());
}

namespace {

// What one entry of a program's arguments or environment takes: its bytes, its NUL, its pointer.
std::size_t entry_space(std::string_view entry) { return entry.size() + 1 + sizeof(char*); }

}  // namespace

ArgumentSpace this_process_argument_space() {
  // The kernel takes at most three quarters of the 8 MiB stack it starts with, whatever the
  // stack's limit says.
  constexpr std::size_t kKernelCap = 6 * 1024 * 1024;
  // sysconf returns -1 when it has no fixed limit to report, and the cap then serves as the
  // budget. A reported 2 MiB stays 2 MiB, while 16 MiB is lowered to 6 MiB.
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  ArgumentSpace space{.budget = arg_max > 0 ? std::min<std::size_t>(static_cast<std::size_t>(arg_max), kKernelCap)
                                            : kKernelCap};
  // environ itself can be null, for example after clearenv, so it is tested before it is read.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    space.environment_bytes += entry_space(*entry);
  return space;
}

AutomationResult<void> check_argument_space(const CommandInvocation& invocation, const ArgumentSpace& space) {
  // The + 1 is the NUL: an argument of exactly kMaxArgumentBytes bytes is refused, one byte less
  // passes.
  for (const auto& arg : invocation.args)
    if (arg.size() + 1 > kMaxArgumentBytes) return std::unexpected(AutomationError::argument_too_long(arg.size()));
  std::size_t total = space.environment_bytes + entry_space(invocation.executable);
  for (const auto& arg : invocation.args) total += entry_space(arg);
  // A total equal to the budget is accepted. With 100 bytes of environment, "ls" and "-l" make 100
  // + 11 + 11 = 122 with 8-byte pointers.
  if (total > space.budget) return std::unexpected(AutomationError::command_line_too_long(total, space.budget));
  return {};
}

// The reason for a refusal is dropped. Callers that need it have to use
// validate_command_invocation.
std::optional<CommandInvocation> command_invocation_from_owned(std::string executable, std::vector<std::string> args,
                                                               std::optional<std::string> working_dir) {
  CommandInvocation inv{std::move(executable), std::move(args), std::move(working_dir)};
  if (!validate_command_invocation(inv)) return std::nullopt;
  return inv;
}

std::optional<CommandInvocation> command_invocation(std::string_view executable,
                                                    std::initializer_list<std::string_view> args,
                                                    std::optional<std::string_view> working_dir) {
  // Copies the arguments, so the views only need to stay valid during the call.
  std::vector<std::string> owned(args.begin(), args.end());
  return command_invocation_from_owned(std::string(executable), std::move(owned),
                                       working_dir ? std::optional<std::string>(*working_dir) : std::nullopt);
}

AutomationResult<fs::path> canonical_workspace_path(const fs::path& path) {
  struct stat st {};
  // The NUL test must come first, since stat would see only the part before it. Any failure of
  // stat is reported as not found, including a parent folder that may not be searched.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0)
    return std::unexpected(AutomationError::workspace_not_found(display(path)));
  // stat follows links, so a link to a folder is accepted, and canonicalize then returns the
  // folder it points to.
  if (!S_ISDIR(st.st_mode)) return std::unexpected(AutomationError::workspace_not_directory(display(path)));
  return canonicalize(path);
}

AutomationResult<fs::path> resolve_command_working_dir(const fs::path& root, const CommandInvocation& invocation) {
  // An absolute right-hand side would replace root in this join. Validation refuses a leading "/",
  // and the comparison below still applies to whatever the join gives.
  fs::path candidate = invocation.working_dir ? root / *invocation.working_dir : root;
  auto resolved = BV_TRY(canonicalize(candidate));
  // The root is canonical already when it comes from canonical_workspace_path; resolving it
  // again costs little and keeps the comparison sound for a root reached through a link.
  auto canonical_root = BV_TRY(canonicalize(root));
  // If "sub" is a link to "/etc", the candidate "/work/sub" resolves to "/etc" and is refused. The
  // error shows the path before resolving, which is the one the command asked for.
  if (!lies_under(resolved, canonical_root))
    return std::unexpected(AutomationError::working_dir_outside_workspace(display(candidate)));
  return resolved;
}

}  // namespace bv
