#include "automation/shell_rule.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "core/text.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// Every shell Debian ships, under the names its packages install (links included), and the
// Windows shells the rule always named.
constexpr std::array<std::string_view, 29> kShellNames = {
    "sh",   "bash", "rbash",   "dash", "ash",  "zsh",  "zsh5",       "ksh",        "ksh93", "lksh",
    "mksh", "mksh-static", "pdksh", "oksh", "loksh", "posh", "yash", "fish", "busybox", "tcsh",
    "csh",  "bsd-csh", "rc",   "es",   "sash", "cmd",  "pwsh",      "powershell", "elvish"};

// How a wrapper's own options are read (GNU getopt, stopping at the first operand).
struct Wrapper {
  std::string_view name;
  std::string_view short_with_value;     // "-uNAME" or "-u NAME"
  std::string_view short_flags;          // "-i"
  std::string_view short_optional;       // "-e" / "-eEOF": a value only when attached
  std::vector<std::string_view> long_with_value;  // "--chdir=DIR" or "--chdir DIR"
  std::vector<std::string_view> long_flags;       // "--null"; also takes "--name=VALUE"
  int operands_before_command = 0;       // timeout's DURATION
  bool assignments = false;              // env's NAME=VALUE operands
  bool numeric_adjustment = false;       // nice's old "-10"
  std::string_view default_command;      // xargs runs echo when given none
  std::string_view short_shell;          // options whose value the wrapper runs in a shell
  std::vector<std::string_view> long_shell;
};

// Lives for the process: a command may still be checked while the process exits.
const std::vector<Wrapper>& wrappers() {
  static const auto& table = *new std::vector<Wrapper>{
      {.name = "env",
       .short_with_value = "uCS",
       .short_flags = "i0v",
       .long_with_value = {"unset", "chdir", "split-string"},
       .long_flags = {"ignore-environment", "null", "debug", "block-signal", "default-signal", "ignore-signal",
                      "list-signal-handling"},
       .assignments = true},
      {.name = "nice", .short_with_value = "n", .long_with_value = {"adjustment"}, .numeric_adjustment = true},
      {.name = "nohup"},
      {.name = "timeout",
       .short_with_value = "ks",
       .short_flags = "v",
       .long_with_value = {"kill-after", "signal"},
       .long_flags = {"foreground", "preserve-status", "verbose"},
       .operands_before_command = 1},
      {.name = "stdbuf", .short_with_value = "ioe", .long_with_value = {"input", "output", "error"}},
      {.name = "setsid", .short_flags = "cfw", .long_flags = {"ctty", "fork", "wait"}},
      {.name = "xargs",
       .short_with_value = "aEILnPsd",
       .short_flags = "0oprtx",
       .short_optional = "eil",
       .long_with_value = {"arg-file", "delimiter", "max-lines", "max-args", "max-procs", "max-chars",
                           "process-slot-var", "replace", "eof"},
       .long_flags = {"null", "open-tty", "interactive", "no-run-if-empty", "verbose", "exit", "show-limits"},
       .default_command = "echo"},
      // `npm exec` (`npm x`) is read as npx: its command is a package's program, and `-c` /
      // `--call` hand it a text that it runs in a shell.
      {.name = "npx",
       .short_with_value = "pw",
       .short_flags = "y",
       .long_with_value = {"package", "workspace"},
       .long_flags = {"yes", "no", "workspaces", "include-workspace-root", "quiet", "silent"},
       .short_shell = "c",
       .long_shell = {"call"}},
  };
  return table;
}

std::string_view base_name(std::string_view program) {
  size_t slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

const Wrapper* wrapper_for(std::string_view program) {
  const std::string name = ascii_lower(base_name(program));
  for (const Wrapper& w : wrappers())
    if (w.name == name) return &w;
  return nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The words of an `env -S` text: split at unquoted white space, quotes and backslashes removed.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::optional<std::string> word;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == 0 && is_space(c)) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    if (!word) word.emplace();
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < text.size()) {
      word->push_back(text[++i]);
    } else {
      word->push_back(c);
    }
  }
  if (word) words.push_back(std::move(*word));
  return words;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What a wrapper's options lead to: where its command starts in `args` (which it may grow by an
// `env -S` text), or nothing certain; and whether an option hands it a text to run in a shell.
struct CommandAt {
  std::optional<size_t> position;  // none: the options cannot be read with certainty
  bool shell = false;
};

// Environment variables through which git runs a command or takes configuration.
constexpr std::array<std::string_view, 10> kGitCommandVariables = {
    "GIT_SSH",           "GIT_SSH_COMMAND", "GIT_PAGER",          "GIT_EDITOR",           "GIT_SEQUENCE_EDITOR",
    "GIT_EXTERNAL_DIFF", "GIT_ASKPASS",     "GIT_PROXY_COMMAND",  "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"};

// Whether an `env` assignment hands git a command to run (`NAME=value`).
bool is_git_command_assignment_of_env(std::string_view assignment) {
  const std::string_view name = assignment.substr(0, assignment.find('='));
  return std::find(kGitCommandVariables.begin(), kGitCommandVariables.end(), name) != kGitCommandVariables.end() ||
         name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

CommandAt command_at(const Wrapper& w, std::vector<std::string>& args) {
  size_t i = 0;
  bool shell = false;
  auto split_into_args = [&](size_t at, const std::string& text) {
    auto words = split_words(text);
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), words.begin(), words.end());
  };
  const auto unreadable = [&] { return CommandAt{std::nullopt, shell}; };
  while (i < args.size()) {
    const std::string a = args[i];
    if (a == "--") return {i + 1, shell};
    if (w.assignments && a == "-") {  // env's old spelling of -i
      ++i;
      continue;
    }
    if (a.starts_with("--")) {
      const size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (contains(w.long_shell, name)) return {std::nullopt, true};
      if (contains(w.long_with_value, name)) {
        std::optional<std::string> value;
        if (eq != std::string::npos) {
          value = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        }
        ++i;
        if (value && w.assignments && name == "split-string") split_into_args(i, *value);
        continue;
      }
      if (contains(w.long_flags, name)) {
        ++i;
        continue;
      }
      return unreadable();  // an abbreviation or an option this table does not know
    }
    if (a.size() > 1 && a.front() == '-') {
      if (w.numeric_adjustment && all_digits(std::string_view(a).substr(1))) {
        ++i;
        continue;
      }
      ++i;
      for (size_t j = 1; j < a.size(); ++j) {
        const char c = a[j];
        if (w.short_shell.find(c) != std::string_view::npos) return {std::nullopt, true};
        if (w.short_flags.find(c) != std::string_view::npos) continue;
        if (w.short_optional.find(c) != std::string_view::npos) break;  // the rest is its value
        if (w.short_with_value.find(c) == std::string_view::npos) return unreadable();
        std::optional<std::string> value;
        if (j + 1 < a.size()) {
          value = a.substr(j + 1);
        } else if (i < args.size()) {
          value = args[i++];
        }
        if (value && w.assignments && c == 'S') split_into_args(i, *value);
        break;
      }
      continue;
    }
    if (w.assignments && a.find('=') != std::string::npos) {
      // A command for git to run, handed over in its environment, counts as a shell.
      if (is_git_command_assignment_of_env(a)) return {std::nullopt, true};
      ++i;
      continue;
    }
    break;
  }
  return {i + static_cast<size_t>(w.operands_before_command), shell};
}

// ---- launchers: programs that run a command they are given in other ways ----

// `find` actions that run a command: the command's words follow up to ";" or "+".
constexpr std::array<std::string_view, 4> kFindActions = {"-exec", "-execdir", "-ok", "-okdir"};

// The commands `find` would run, each as its words.
std::vector<std::vector<std::string>> find_commands(const std::vector<std::string>& args) {
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::find(kFindActions.begin(), kFindActions.end(), args[i]) == kFindActions.end()) continue;
    std::vector<std::string> words;
    for (++i; i < args.size() && args[i] != ";" && args[i] != "+"; ++i) words.push_back(args[i]);
    if (!words.empty()) commands.push_back(std::move(words));
  }
  return commands;
}

// Configuration keys (lower case) whose value git runs as a command, through a shell.
constexpr std::array<std::string_view, 14> kGitCommandKeys = {
    "core.pager",        "core.sshcommand",           "core.editor",           "core.fsmonitor",
    "core.hookspath",    "core.askpass",              "core.gitproxy",         "core.alternaterefscommand",
    "sequence.editor",   "diff.external",             "credential.helper",     "gpg.program",
    "interactive.difffilter", "uploadpack.packobjectshook"};

// Keys of the form <section>.<name>.<variable> whose value is a command: a driver's, a tool's or
// a remote's ("credential.<url>.helper" is the helper for one address).
struct GitSubsectionKey {
  std::string_view section;
  std::string_view variable;
};
constexpr std::array<GitSubsectionKey, 13> kGitCommandSubsectionKeys = {{
    {"credential.", ".helper"},   {"diff.", ".textconv"},     {"diff.", ".command"},
    {"filter.", ".clean"},        {"filter.", ".smudge"},     {"filter.", ".process"},
    {"merge.", ".driver"},        {"gpg.", ".program"},       {"remote.", ".uploadpack"},
    {"remote.", ".receivepack"},  {"difftool.", ".cmd"},      {"mergetool.", ".cmd"},
    {"browser.", ".cmd"},
}};

// Whether a configuration runs a command; `value` is none when it cannot be seen.
bool is_git_command_setting(std::string_view key_text, std::optional<std::string_view> value) {
  const std::string key = ascii_lower(key_text);
  if (key.starts_with("alias.")) {
    if (!value) return true;
    const size_t start = value->find_first_not_of(" \t");
    return start != std::string_view::npos && (*value)[start] == '!';
  }
  if (std::find(kGitCommandKeys.begin(), kGitCommandKeys.end(), key) != kGitCommandKeys.end()) return true;
  // pager.<command> names the pager of one command; "ext::" addresses run their text as a command.
  if (key.starts_with("pager.") || key == "protocol.allow" || key == "protocol.ext.allow") return true;
  return std::any_of(kGitCommandSubsectionKeys.begin(), kGitCommandSubsectionKeys.end(), [&](const GitSubsectionKey& k) {
    return key.size() > k.section.size() + k.variable.size() && key.starts_with(k.section) && key.ends_with(k.variable);
  });
}

// `-c key=value` ("key" alone sets true).
bool is_git_command_assignment(std::string_view setting) {
  const size_t eq = setting.find('=');
  if (eq == std::string_view::npos) return is_git_command_setting(setting, std::string_view("true"));
  return is_git_command_setting(setting.substr(0, eq), setting.substr(eq + 1));
}

// Whether git's options set a configuration that runs a command: `-c key=value`, or
// `--config-env=key=VARIABLE`, whose value is not seen.
bool git_runs_configured_command(const std::vector<std::string>& args) {
  constexpr std::string_view kConfigEnv = "--config-env";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::optional<std::string_view> from_env;
    if (a == "-c" && i + 1 < args.size()) {
      if (is_git_command_assignment(args[++i])) return true;
    } else if (a.starts_with("-c") && a.size() > 2) {
      if (is_git_command_assignment(a.substr(2))) return true;
    } else if (a == kConfigEnv && i + 1 < args.size()) {
      from_env = args[++i];
    } else if (a.starts_with(kConfigEnv) && a.size() > kConfigEnv.size() && a[kConfigEnv.size()] == '=') {
      from_env = a.substr(kConfigEnv.size() + 1);
    }
    if (from_env && is_git_command_setting(from_env->substr(0, from_env->find('=')), std::nullopt)) return true;
  }
  return false;
}

}  // namespace

bool is_shell_program(std::string_view program) {
  const std::string name = ascii_lower(base_name(program));
  return std::find(kShellNames.begin(), kShellNames.end(), name) != kShellNames.end();
}

namespace {

// The names one program goes by: as written, and (for the file-system check) the base name of
// the file it reaches.
using NamesOf = std::function<std::vector<std::string>(const std::string& program)>;

using Visit = std::function<bool(const std::string& program, const std::vector<std::string>& names)>;

// The shell a launcher runs a text in, as a program of the chain.
constexpr std::string_view kLauncherShell = "sh";

// Walks the chain of programs from `program`, handing each one's names to `visit` until it
// answers true; the commands a launcher runs (find's actions, git's configured commands, npx's
// texts) are walked as well.
bool walk_programs(std::string program, std::vector<std::string> args, const NamesOf& names_of, const Visit& visit) {
  const auto visit_shell = [&] { return visit(std::string(kLauncherShell), names_of(std::string(kLauncherShell))); };
  for (;;) {
    const auto names = names_of(program);
    if (visit(program, names)) return true;
    const Wrapper* w = nullptr;
    for (const auto& name : names) {
      const std::string base = ascii_lower(base_name(name));
      if (base == "find") {
        for (auto& command : find_commands(args)) {
          std::string first = std::move(command.front());
          command.erase(command.begin());
          if (walk_programs(std::move(first), std::move(command), names_of, visit)) return true;
        }
      } else if (base == "git" && git_runs_configured_command(args)) {
        return visit_shell();
      } else if (base == "npm") {
        // `npm exec` and `npm x` are npx.
        const auto sub =
            std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "exec" || a == "x"; });
        if (sub != args.end()) {
          args.erase(args.begin(), sub + 1);
          w = wrapper_for("npx");
          break;
        }
      }
      if ((w = wrapper_for(name))) break;
    }
    if (!w) return false;
    const CommandAt at = command_at(*w, args);
    if (at.shell) return visit_shell();
    if (!at.position) {
      // Unreadable options: every later word may be the command.
      for (const std::string& arg : args)
        for (const std::string& word : split_words(arg))
          if (visit(word, names_of(word))) return true;
      return false;
    }
    if (*at.position >= args.size()) {
      if (w->default_command.empty()) return false;
      program = std::string(w->default_command);
      args.clear();
      continue;
    }
    program = args[*at.position];
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(*at.position) + 1);
  }
}

bool walk_programs(const CommandInvocation& invocation, const NamesOf& names_of, const Visit& visit) {
  return walk_programs(invocation.executable, invocation.args, names_of, visit);
}

std::vector<std::string> as_written(const std::string& program) { return {program}; }

}  // namespace

std::vector<std::string> invoked_programs(const CommandInvocation& invocation) {
  std::vector<std::string> programs;
  walk_programs(invocation, as_written, [&](const std::string& program, const std::vector<std::string>&) {
    programs.push_back(program);
    return false;
  });
  return programs;
}

bool names_shell(const CommandInvocation& invocation) {
  return walk_programs(invocation, as_written, [](const std::string&, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return is_shell_program(n); });
  });
}

namespace {

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a program name reaches, the way execvp finds it; none when nothing is there.
std::optional<fs::path> locate(std::string_view program, std::string_view search_path, const fs::path& cwd) {
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    fs::path path{std::string(program)};
    if (path.is_relative()) path = cwd / path;
    return is_executable_file(path) ? std::optional(path) : std::nullopt;
  }
  size_t begin = 0;
  while (begin <= search_path.size()) {
    size_t end = search_path.find(':', begin);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view entry = search_path.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty() || entry.front() != '/') continue;
    fs::path candidate = fs::path(std::string(entry)) / std::string(program);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool resolves_to_shell(const CommandInvocation& invocation, std::string_view search_path, const fs::path& cwd) {
  const NamesOf names_of = [&](const std::string& program) {
    std::vector<std::string> names{program};
    if (auto found = locate(program, search_path, cwd)) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(found->c_str(), nullptr), &std::free);
      if (real) names.emplace_back(real.get());
    }
    return names;
  };
  return walk_programs(invocation, names_of, [](const std::string&, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return is_shell_program(n); });
  });
}

}  // namespace bv
