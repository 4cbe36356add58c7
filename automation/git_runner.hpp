#pragma once
// The one way the application runs `git` on a workspace. Every child gets the shared git spec
// (automation/process.hpp: no fsmonitor, no optional locks unless the call asks for them, no
// password prompt) and, unless the
// user trusts the workspace, nothing that the workspace's own Git configuration could make it
// run: a folder unpacked from an archive carries its ".git/config" along, and that file can name
// programs that Git starts on its own during a plain `git status`.
//
// For a workspace that is not trusted, before the call itself:
//  - the filter drivers that the repository's own configuration defines (local and worktree
//    files, their includes followed; listed with `git config --show-scope --name-only
//    --get-regexp ^(filter|include|includeif)\.`) get empty `clean`, `smudge` and `process` commands and
//    `required=false`, handed over through GIT_CONFIG_COUNT/KEY/VALUE so that any driver name
//    works and submodule children inherit them; drivers of the user's global or system
//    configuration (Git LFS) keep working;
//  - `-c core.hooksPath=/dev/null` and `-c status.submoduleSummary=false`;
//  - `status`, `diff`, `diff-index` and `diff-files` get `--ignore-submodules=dirty`, so no Git
//    runs inside a submodule, whose own configuration was never looked at.
// A listing that fails (a malformed configuration file, the time limit) is the call's answer:
// the call itself does not run (a file read directly that Git cannot read fails the call itself).
//
// Whether a workspace is trusted is asked of the check of the innermost `GitTrustScope` open on
// the calling thread (the command dispatcher opens one around each command with the check the
// application state holds, which reads the user's trust decisions); without one, no workspace is
// trusted.
//
// A caller that runs several git children on one workspace (a scan) asks both once, with
// `guard_git_workspace`, and hands the answer to each of its calls; a command that asks several
// questions of one workspace in a row opens a `GitWorkspaceGuardScope` for them.
//
// Where the repository is the workspace's own ".git" folder and its configuration files are plain,
// the drivers are read from those files, and no listing runs (automation/git_config_file.hpp).
// The drivers listed for a workspace are kept for the next listing while its configuration stays
// untouched on disk (automation/git_config_stamp.hpp: only a repository at the workspace's top
// whose configuration includes no other file, compared by the files' stat), so scanning or asking
// again starts no listing.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "automation/process.hpp"

namespace bv {

// What the calls on one workspace need to know before they run: whether the user trusts it and,
// when not, the filter drivers its own configuration defines, or the failed listing's result.
struct GitWorkspaceGuard {
  bool trusted = false;
  std::vector<std::string> filter_drivers;
  // The listing's own result when it did not answer (a malformed configuration, the time limit,
  // a stop): every call guarded by it answers that instead of running.
  std::optional<std::expected<ProcessResult, ProcessError>> failed_listing;
};

// Asks the trust check and, for a workspace not trusted, lists its filter drivers (under the
// given limit and stop). `listing_started`, when set, is called once the listing's git has
// started, before its time limit starts.
GitWorkspaceGuard guard_git_workspace(const std::optional<std::filesystem::path>& workspace,
                                      std::chrono::milliseconds timeout, std::stop_token stop = {},
                                      const std::function<void()>& listing_started = {});
// The same as asked at `now` on the wall clock: whether the configuration stood unchanged long
// enough for its listing to be kept is judged against it.
GitWorkspaceGuard guard_git_workspace_at(const std::optional<std::filesystem::path>& workspace,
                                         std::chrono::milliseconds timeout, std::stop_token stop,
                                         std::chrono::system_clock::time_point now,
                                         const std::function<void()>& listing_started = {});

struct GitCall {
  // The working copy git runs in and reads (its working directory); none runs git where the
  // application runs, for calls that read no repository, and treats it as untrusted.
  std::optional<std::filesystem::path> workspace;
  std::vector<std::string> args;
  // Bytes for git's standard input (a patch); none gives it the null device.
  std::optional<std::string> stdin_data;
  // Called once git has started, before its input is written: answers its standard input in
  // place of `stdin_data`, or nullopt to call the run off (ProcessSpec::input_once_started). Not
  // called when the call does not run (a failed listing answers it).
  std::function<std::optional<std::string>()> input_once_started;
  // Called with git's process id once it has started, before its input is written
  // (ProcessSpec::once_started). Not called when the call does not run.
  std::function<void(int pid)> once_started;
  // The time limit of each git child of the call (0: none). At the limit the child's process
  // group is killed and reaped, and the result says `timed_out`.
  std::chrono::milliseconds timeout{0};
  // A stop requested through this token ends the running git child (SIGTERM first, then its
  // group is killed: see ProcessSpec::stop); the result then says `stopped`, and a call still to
  // come does not start. None takes the stop of the thread's `GitStopScope`, if one is open.
  std::stop_token stop;
  // Lets git take its optional locks (GIT_OPTIONAL_LOCKS as inherited): a `status` then writes
  // the index it refreshed when the index lock is free (it never waits for it), so files whose
  // timestamps changed are hashed once, not by every later status. The index holds no program
  // to run, and for an untrusted workspace the hooks stay off while it is written.
  bool take_optional_locks = false;
  // The workspace's guard, asked once for several calls; none asks it for this call alone.
  const GitWorkspaceGuard* guard = nullptr;
};

// Runs the call as described above. The result is the call's own, or the failed listing's.
std::expected<ProcessResult, ProcessError> run_git_call(const GitCall& call);

// While it lives, the calls this thread makes on `workspace` without a guard of their own share
// one, asked at the first of them (a failed listing answers only the call that met it). Open one
// around questions that change nothing in the working copy: a step that checks out or writes
// files may change which configuration applies.
class GitWorkspaceGuardScope {
 public:
  explicit GitWorkspaceGuardScope(std::filesystem::path workspace);
  ~GitWorkspaceGuardScope();
  GitWorkspaceGuardScope(const GitWorkspaceGuardScope&) = delete;
  GitWorkspaceGuardScope& operator=(const GitWorkspaceGuardScope&) = delete;

  // The call's own guard, the open scope's for its workspace, or one asked for it alone (kept in
  // `own`).
  static const GitWorkspaceGuard& guard_for(const GitCall& call, std::optional<GitWorkspaceGuard>& own);

 private:
  std::filesystem::path workspace_;
  std::optional<GitWorkspaceGuard> guard_;
  GitWorkspaceGuardScope* outer_;
};

// Answers whether the user trusts the workspace folder for local execution.
using GitWorkspaceTrust = std::function<bool(const std::filesystem::path& workspace)>;

// While it lives, the git calls this thread makes ask `check` whether their workspace is trusted
// (an empty check trusts nothing). Scopes nest: the innermost one answers. A caller that hands
// git calls to other threads opens a scope there with `current()`.
class GitTrustScope {
 public:
  explicit GitTrustScope(GitWorkspaceTrust check);
  ~GitTrustScope();
  GitTrustScope(const GitTrustScope&) = delete;
  GitTrustScope& operator=(const GitTrustScope&) = delete;

  // The check of the innermost scope open on this thread (empty when none is).
  static GitWorkspaceTrust current();

 private:
  GitWorkspaceTrust check_;
  GitTrustScope* outer_;
};

// While it lives, the git calls this thread makes without a stop of their own take `stop` (the
// command dispatcher opens one around each command with the window's closing). Scopes nest: the
// innermost one answers.
class GitStopScope {
 public:
  explicit GitStopScope(std::stop_token stop);
  ~GitStopScope();
  GitStopScope(const GitStopScope&) = delete;
  GitStopScope& operator=(const GitStopScope&) = delete;

  // The stop of the innermost scope open on this thread (one that never comes when none is).
  static std::stop_token current();

 private:
  std::stop_token stop_;
  GitStopScope* outer_;
};

// The filter driver names of the repository's own configuration in the output of
// `git config --show-scope -z --name-only --get-regexp ^(filter|include|includeif)\.`: entries of the local and
// worktree scopes, "filter.<driver>.<key>" giving <driver> (which may hold dots), each once.
std::vector<std::string> repository_filter_drivers(std::string_view listing);
// Whether such a listing shows an include ("include.path", "includeif.<condition>.path") of the
// local or worktree scope.
bool repository_names_includes(std::string_view listing);

// The spec of one call to a workspace not trusted: `base` (a git spec with its arguments) with
// the drivers neutralised and the hooks, submodule summary and submodule recursion turned off.
ProcessSpec untrusted_git_spec(ProcessSpec base, const std::vector<std::string>& drivers);

// The tests' hold, never called by the product: from the call on, no git run of this process has
// a time limit (the limit a call asks for is ignored, its listing's too), so that a test that
// starts many git runs at once shows what they do however slow the machine is. Call it before the
// first run starts.
void hold_git_time_limits();
bool git_time_limits_held();

// "git status timed out after 30 seconds": the subcommand of `args` (the first word that is no
// global option) and the limit ("1 second", "250 ms").
std::string git_timeout_text(const std::vector<std::string>& args, std::chrono::milliseconds limit);

}  // namespace bv
