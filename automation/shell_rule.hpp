#pragma once
// The blocked-shell rule: no structured command may start a shell, neither directly nor through
// a program that only starts another one (`env`, `nice`, `nohup`, `timeout`, `stdbuf`, `setsid`,
// `xargs`), nor under another name that leads to one (a path, a link such as /bin/sh -> dash),
// nor through a launcher that runs a command or a text of its own: `find` with an `-exec`,
// `-execdir`, `-ok` or `-okdir` action (its command is followed like a wrapper's), `npx` and
// `npm exec` (its package command is followed; `-c`/`--call` run a shell), and `git` told by
// `-c`/`--config-env` to run a configured command (a "!" alias, a pager, an editor, an ssh
// command, a file-system monitor, hooks, an external diff or a credential helper).
//
// A shell is recognised by the base name of the program, compared in lower case: the names of
// every shell Debian ships (and the Windows ones the rule always named). The pure check looks at
// the names as written; the file-system check also resolves each program the way it will be
// found (search path, then symbolic links) and looks at the base name of the file it reaches.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_invocation.hpp"

namespace bv {

// True when the base name of `program` (the part after the last "/"), lower-cased in the ASCII
// range, is one of the shell names.
bool is_shell_program(std::string_view program);

// The programs an invocation starts: the executable, then the command each transparent wrapper
// or launcher hands over to, in order (`env FOO=1 nice -n 5 sh -c x` gives env, nice, sh); a
// launcher that runs a text in a shell counts as starting "sh". When a wrapper's
// options cannot be read with certainty, every later argument counts as a program, so nothing
// is missed. `env -S` / `--split-string` texts are split at white space first.
std::vector<std::string> invoked_programs(const CommandInvocation& invocation);

// True when one of `invoked_programs` is a shell by its name as written. Pure.
bool names_shell(const CommandInvocation& invocation);

// The same, with each program also found the way it will be started (a name with "/" from `cwd`,
// a bare name on `search_path`) and every symbolic link resolved: the base name of the file it
// reaches decides as well, both whether it is a shell and whether it is a wrapper whose command
// is followed (a link named "launcher" to env is read as env). Programs that cannot be found are
// judged by their written names only: they cannot start either.
bool resolves_to_shell(const CommandInvocation& invocation, std::string_view search_path,
                       const std::filesystem::path& cwd);

}  // namespace bv
