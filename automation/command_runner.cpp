/*
 * Turns an invocation into a process specification, runs it and converts the raw outcome into text
 * and plain numbers. The checks run in a fixed order: the invocation itself, the workspace, the
 * working directory below it, then the shell test, which needs both the search path and that
 * directory. No process is started until they have passed. One search path string serves the shell
 * test, the program lookup and the child's PATH, so the three cannot disagree.
 */
#include "automation/command_runner.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/process.hpp"
#include "automation/shell_rule.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace bv {

namespace {

std::optional<std::string_view> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// A negative count must be caught before the cast: as an unsigned value, -1 would become
// 18446744073709551615.
std::uint64_t saturating_ms(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return 0;
  return static_cast<std::uint64_t>(duration.count());
}

}  // namespace

std::string developer_command_path_from(std::optional<std::string_view> path, std::optional<std::string_view> home) {
  std::vector<std::string> entries;
  if (path) {
    // Splitting by hand keeps empty entries: "/a::/b" gives "/a", "" and "/b", and a PATH that is
    // set but empty gives one empty entry, so the joined result starts with ":".
    std::size_t begin = 0;
    while (true) {
      std::size_t end = path->find(':', begin);
      if (end == std::string_view::npos) {
        entries.emplace_back(path->substr(begin));
        break;
      }
      entries.emplace_back(path->substr(begin, end - begin));
      begin = end + 1;
    }
  }
  if (home) {
    // A HOME holding the separator cannot be part of a search path.
    if (home->find(':') != std::string_view::npos) return path ? std::string(*path) : std::string();
    for (std::string_view sub : {".local/bin", ".cargo/bin", ".npm-global/bin", ".volta/bin", ".bun/bin",
                                 ".nvm/current/bin"}) {
      // Joining through a path adds a separator only where one is lacking, so "/home/u" and
      // "/home/u/" give the same entry.
      entries.push_back((std::filesystem::path(std::string(*home)) / std::string(sub)).string());
    }
  }
  for (std::string_view system : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    entries.emplace_back(system);
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += ':';
    joined += entries[i];
  }
  return joined;
}

std::string developer_command_path() { return developer_command_path_from(env_value("PATH"), env_value("HOME")); }

AutomationResult<CommandRunOutput> run_command_invocation(std::filesystem::path workspace,
                                                          const CommandInvocation& invocation,
                                                          std::chrono::milliseconds limit,
                                                          std::stop_token stop) {
  BV_TRY(validate_command_invocation(invocation));
  auto root = BV_TRY(canonical_workspace_path(workspace));
  auto working_dir = BV_TRY(resolve_command_working_dir(root, invocation));

  // Read from the environment once and reused below, so the path that was tested is also the path
  // the command gets.
  const std::string search_path = developer_command_path();
  // By name the invocation passed; by the files its programs lead to it must pass too.
  if (resolves_to_shell(invocation, search_path, working_dir))
    return std::unexpected(AutomationError::blocked_shell(invocation.executable));
  ProcessSpec spec;
  spec.program = invocation.executable;
  spec.args = invocation.args;
  spec.cwd = working_dir;
  spec.env_changes.push_back(EnvChange{"PATH", search_path});
  spec.search_path = search_path;
  spec.capture_output = true;
  spec.output_cap = kCommandOutputCap;
  // A negative limit is passed on as 0, which means no limit.
  spec.timeout = limit.count() > 0 ? limit : std::chrono::milliseconds(0);
  spec.poll_interval = kCommandPollInterval;
  spec.stop = std::move(stop);

  auto run = run_process(spec);
  if (!run) {
    // Only a failure to start names the executable; the other kinds of process error are reported
    // as a workspace read error.
    if (run.error().kind == ProcessErrorKind::start) {
      return std::unexpected(AutomationError::command_start(invocation.executable, os_error_text(run.error().code)));
    }
    return std::unexpected(AutomationError::workspace_read(os_error_text(run.error().code)));
  }

  CommandRunOutput out;
  out.stdout_text = json::lossy_utf8(run->stdout_text);
  out.stderr_text = json::lossy_utf8(run->stderr_text);
  out.working_directory = json::lossy_utf8(working_dir.native());
  // Stays empty when the process gave no exit code, so an end by signal cannot be mistaken for
  // exit code 0.
  if (run->exit_code) out.exit_code = static_cast<std::int32_t>(*run->exit_code);
  out.duration_ms = saturating_ms(run->duration);
  out.timed_out = run->timed_out;
  out.stopped = run->stopped;
  out.not_started = run->not_started;
  return out;
}

}  // namespace bv
