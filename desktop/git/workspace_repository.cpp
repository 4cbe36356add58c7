/*
 * Works out where a workspace folder stands in its repository and shapes git calls to match. The
 * search goes through the folder's own configuration, then a walk up for a ".git" entry, and
 * starts a git process only when neither settles the matter. Its answer is passed on as a
 * WorkspaceRepository, whose prefix steers the helpers: empty means that git runs in the workspace
 * with its arguments unchanged.
 */
#include "desktop/git/workspace_repository.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "automation/git_config_file.hpp"
#include "automation/git_config_stamp.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/git/git_diff_names.hpp"
#include "desktop/git/git_process.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// Whether a ".git" stands in the folder or one above it: without one (and without GIT_DIR) git
// finds no repository.
bool git_entry_at_or_above(const fs::path& folder) {
  for (fs::path at = folder;; at = at.parent_path()) {
    struct stat st {};
    if (::lstat((at / ".git").c_str(), &st) == 0) return true;
    // Tested after the lookup, so the root itself is searched too. The parent of "/" is "/", and a
    // relative path ends up empty; without this test the loop would not end.
    if (at == at.parent_path() || at.empty()) return false;
  }
}

// `path` without a trailing slash, lexically normal.
fs::path plain(const fs::path& path) {
  fs::path out = path.lexically_normal();
  // lexically_normal keeps a trailing slash: "/repo/sub/" has no file name, and its parent path is
  // "/repo/sub". The root must keep its slash.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

std::string outside_work_tree(const fs::path& workspace, std::string_view git_dir) {
  return fmt("the workspace folder {} is not in the work tree of its repository {}, so git would read the patch's "
             "paths elsewhere",
             quote_git_name(workspace.native()), quote_git_name(git_dir));
}

// The place from `git rev-parse --path-format=absolute --git-dir --is-inside-work-tree
// --show-toplevel --show-prefix`.
std::expected<WorkspaceRepository, std::string> ask_git(const fs::path& root, const fs::path& place) {
  auto run = git_detail::run_git(place, {"rev-parse", "--path-format=absolute", "--git-dir", "--is-inside-work-tree",
                                         "--show-toplevel", "--show-prefix"});
  if (!run) return std::unexpected(fmt("failed to find the repository of the workspace: {}", run.error().cause));
  std::vector<std::string_view> lines;
  for (std::string_view out = run->stdout_bytes; !out.empty();) {
    const size_t end = out.find('\n');
    lines.push_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  // Tested before the exit status: git answers in order and fails at --show-toplevel when there is
  // no work tree, so "false" can come with a failed run.
  if (lines.size() >= 2 && lines[1] == "false") return std::unexpected(outside_work_tree(place, lines[0]));
  if (!run->succeeded() || lines.size() < 3 || lines[1] != "true") {
    const std::string err(trim(git_detail::decode(run->stderr_bytes)));
    return std::unexpected(err.empty() ? std::string("failed to find the repository of the workspace")
                                       : fmt("failed to find the repository of the workspace: {}", err));
  }
  // At the top git prints an empty line for the prefix. The lines are views into the run's output,
  // so they are copied here.
  WorkspaceRepository repository{.workspace = root,
                                 .top = fs::path(lines[2]),
                                 .git_dir = fs::path(lines[0]),
                                 .prefix = lines.size() > 3 ? std::string(lines[3]) : std::string()};
  // The top and the prefix must lead back to the folder itself.
  const bool prefix_plain = repository.prefix.empty() || repository.prefix.ends_with('/');
  // For example, top "/repo" and prefix "sub/" must give "/repo/sub", the folder git was asked
  // about.
  if (!prefix_plain || !repository.top.is_absolute() || plain(repository.top / repository.prefix) != plain(place))
    return std::unexpected(outside_work_tree(place, lines[0]));
  // The caller's spelling replaces git's, so top equals workspace here as in the answers found
  // without git.
  if (repository.prefix.empty()) repository.top = root;
  return repository;
}

}  // namespace

std::expected<WorkspaceRepository, std::string> find_workspace_repository(const fs::path& root) {
  std::error_code ec;
  fs::path place = fs::canonical(root, ec);
  if (ec) place = root;
  if (repository_work_tree_is_its_folder(place, stamp_git_config(place)))
    return WorkspaceRepository{.workspace = root, .top = root, .git_dir = root / ".git", .prefix = ""};
  // GIT_DIR can name a repository even where no ".git" stands above, so while it is set git has to
  // be asked.
  if (!std::getenv("GIT_DIR") && !git_entry_at_or_above(place))
    return WorkspaceRepository{.workspace = root, .top = root, .git_dir = std::nullopt, .prefix = ""};
  return ask_git(root, place);
}

const fs::path& workspace_git_folder(const WorkspaceRepository& repository) {
  return repository.prefix.empty() ? repository.workspace : repository.top;
}

std::vector<std::string> workspace_git_arguments(const WorkspaceRepository& repository,
                                                 const std::vector<std::string>& args) {
  // For example, {"apply", "--check"} with prefix "sub/" becomes --git-dir=/repo/.git
  // --work-tree=/repo apply --directory=sub/ --check. The first two are options of git itself and
  // must precede the command.
  if (repository.prefix.empty() || !repository.git_dir || args.empty()) return args;
  std::vector<std::string> out{"--git-dir=" + repository.git_dir->string(), "--work-tree=" + repository.top.string(),
                               args.front()};
  if (args.front() == "apply") out.push_back("--directory=" + repository.prefix);
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

GitWorkspaceGuard workspace_git_guard(const WorkspaceRepository& repository) {
  return guard_git_workspace(repository.workspace, std::chrono::milliseconds{0});
}

}  // namespace bv
