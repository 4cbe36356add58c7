// What a run starts, worked out from its request before anything is spawned: the request checked, the
// child's environment, the program found on the search path; and the small texts about a run.
#include "automation/process.hpp"
#include "automation/process_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// The functions feed one another: child_environment yields the final list of entries,
// search_path_for takes PATH from that list, and resolve_program walks the result. A PATH the
// request sets or removes therefore also changes where its program is looked up, unless the
// request brings its own search path. A failed lookup comes back as a ProcessError carrying an
// errno value and its text. The process's own environ is read when the request has no environment,
// so no other thread may change it meanwhile.
extern char** environ;

namespace bv {
namespace {

std::string_view env_name(std::string_view entry) {
  // Without a '=', find gives npos and the clamp makes the whole entry the name; "A=b=c" gives
  // "A".
  return entry.substr(0, std::min(entry.find('='), entry.size()));
}

std::string default_search_path() {
  // This first call only measures; the size includes the terminating NUL, which the resize below
  // drops so that it does not end up in the last folder's name.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/usr/bin:/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

}  // namespace

namespace process_setup {

std::string errno_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

ProcessError process_error(ProcessErrorKind kind, int code) {
  return ProcessError{kind, code, errno_text(code)};
}

bool spec_is_well_formed(const ProcessSpec& spec) {
  auto clean = [](std::string_view text) { return text.find('\0') == std::string_view::npos; };
  if (!clean(spec.program)) return false;
  if (!std::ranges::all_of(spec.args, clean)) return false;
  if (spec.cwd && !clean(spec.cwd->native())) return false;
  if (spec.environment && !std::ranges::all_of(*spec.environment, clean)) return false;
  for (const EnvChange& change : spec.env_changes) {
    // A name "A=B" with value "x" would become the entry "A=B=x", which reads as a variable A.
    if (change.name.empty() || change.name.find('=') != std::string::npos || !clean(change.name)) {
      return false;
    }
    if (change.value && !clean(*change.value)) return false;
  }
  return !spec.search_path || clean(*spec.search_path);
}

std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> env;
  if (spec.environment) {
    env = *spec.environment;
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      env.emplace_back(*entry);
    }
  }
  for (const EnvChange& change : spec.env_changes) {
    // Erasing before appending removes duplicates and lets the last change win; a change without a
    // value only erases.
    std::erase_if(env, [&](const std::string& entry) { return env_name(entry) == change.name; });
    if (change.value) env.push_back(change.name + "=" + *change.value);
  }
  return env;
}

std::string search_path_for(const ProcessSpec& spec, const std::vector<std::string>& env) {
  if (spec.search_path) return *spec.search_path;
  // The first PATH entry wins, and an empty value is returned as it is, without falling back to
  // the default.
  for (const std::string& entry : env) {
    if (env_name(entry) == "PATH") return entry.substr(5);
  }
  return default_search_path();
}

}  // namespace process_setup

std::expected<std::filesystem::path, ProcessError> resolve_program(std::string_view name,
                                                                   std::string_view search_path) {
  if (name.empty()) return std::unexpected(process_setup::process_error(ProcessErrorKind::start, ENOENT));
  // A name with a slash skips the search and is not checked here.
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  bool denied = false;
  std::size_t begin = 0;
  // For "/a:/b" (size 5) begin goes 0, 3, 6 and the loop ends; an empty search path gives one
  // empty entry, which is skipped.
  while (begin <= search_path.size()) {
    std::size_t end = search_path.find(':', begin);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view entry = search_path.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    // Folders usually carry execute permission too, so only regular files count.
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return std::filesystem::path(std::move(candidate));
    }
    // The search goes on, since a later folder may hold an executable match; otherwise EACCES is
    // reported instead of ENOENT.
    denied = true;
  }
  return std::unexpected(process_setup::process_error(ProcessErrorKind::start, denied ? EACCES : ENOENT));
}

std::string exit_status_text(const ProcessResult& result) {
  if (result.exit_code) return "exit status: " + std::to_string(*result.exit_code);
  if (result.signal) {
    std::string text = "signal: " + std::to_string(*result.signal);
    // The abbreviation lacks the "SIG" prefix and is null for an unknown number, which then stands
    // alone.
    if (const char* name = sigabbrev_np(*result.signal)) {
      text += " (SIG";
      text += name;
      text += ")";
    }
    return text;
  }
  return "unknown status";
}

ProcessSpec git_process_spec(std::optional<std::filesystem::path> root,
                             std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args.reserve(args.size() + 2);
  // Git accepts this option only ahead of the subcommand, so it goes in before the caller's
  // arguments.
  spec.args.push_back("-c");
  spec.args.push_back("core.fsmonitor=false");
  for (std::string& arg : args) spec.args.push_back(std::move(arg));
  spec.cwd = std::move(root);
  // GIT_CONFIG makes `git config` alone read that one file in place of the configuration every
  // other git command reads: a setting read here is the one the commands that act use.
  spec.env_changes = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_CONFIG", std::nullopt}};
  spec.keeps_stop_grace = true;
  return spec;
}

}  // namespace bv
