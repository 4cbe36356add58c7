// Every path of a preview means one file: the file below the workspace folder that the review
// shows, for the checks, the copies, git's listing, its check and its apply alike, in a workspace
// at the top of its repository, in a folder below the top, and in a folder whose repository's
// `core.worktree` is the folder above it. A path that git must not be let near is refused before
// git runs, by the queue and by the executor, and nothing is queued, recorded or written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>

#include "desktop/active_task/records/stored_lists.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;
using Type = ActiveTaskPatchChangeType;

// One workspace on the task's branch, trusted, with an approved patch action whose stored preview
// each case may replace (so that the executor's own refusals are reached without the queue).
struct Workspace {
  fs::path folder;  // the workspace folder
  fs::path repo;    // where git runs to commit and to read the status
  fs::path tree;    // the folder whose files a refusal leaves as they were
  std::string id;
  // Set by open(). Each refusal case stores its own preview under this one action and expects the
  // executor to refuse it, so the same approved action serves case after case.
  std::string action;
};

std::string change_diff(const std::string& path, const std::string& before, const std::string& after) {
  return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n@@ -1 +1 @@\n-" + before +
         "\n+" + after + "\n";
}

// The same hunk without the `diff --git` line, so git has to take the file name from the `---` and
// `+++` lines by its rules for traditional patches.
std::string traditional_diff(const std::string& path, const std::string& before, const std::string& after) {
  return "--- a/" + path + "\n+++ b/" + path + "\n@@ -1 +1 @@\n-" + before + "\n+" + after + "\n";
}

// Sets the type explicitly; the cases that add a new file pass Type::create along with a
// whole-file diff.
ActiveTaskPatchFileChange change(std::string path, std::string diff, Type type = Type::modify) {
  auto c = file_change(std::move(path), std::move(diff));
  c.change_type = type;
  return c;
}

class PatchPathsTest : public ::testing::Test {
 protected:
  test::GitSandbox box;
  test::Invoker inv;
  // Initialised from box.root(), and members are built in declaration order, so box has to stay
  // declared above it.
  fs::path data = box.root() / ".local" / "share" / "Brimvale";
  Workspace top, sub, moved;

  // Runs before each test, so both tests start with three opened workspaces and three approved
  // actions already in the queue.
  void SetUp() override {
    allow_approved_local_runs(inv);

    // The plain layout: the folder, the place where git runs and the watched tree are one path.
    top.tree = top.repo = top.folder = box.clone("top");
    // The switch comes before open(), because open() commits at once and that commit belongs on
    // the new branch.
    box.git(top.repo, {"switch", "--quiet", "-c", "feature/login"});
    open(top, "base.txt");

    // A folder of a larger repository: its files and a file of the same name above it.
    sub.tree = sub.repo = box.clone("outer");
    sub.folder = sub.repo / "sub";
    box.git(sub.repo, {"switch", "--quiet", "-c", "feature/login"});
    // Three files named f with different text tell the readings of a path apart. Seen from the
    // folder sub, "f" is sub/f and "sub/f" is sub/sub/f; read from the repository's top, the same
    // names would reach f and sub/f instead.
    box.commit_file(sub.repo, "f", "top f\n", "Top f");
    box.commit_file(sub.repo, "sub/f", "sub f\n", "Sub f");
    box.commit_file(sub.repo, "sub/sub/f", "sub sub f\n", "Sub sub f");
    open(sub, "base.txt");

    // A repository in "moved/w/.git" whose work tree is "moved".
    const fs::path outer = moved.tree = box.root() / "moved";
    moved.folder = moved.repo = outer / "w";
    fs::create_directories(moved.folder);
    box.git(moved.folder, {"init", "--quiet"});
    // Set before the switch below, since the checkout writes into the work tree: the remote's
    // files land in "moved", not in "moved/w". From here on git knows the file w/f by that longer
    // name, while the workspace calls it f.
    box.git(moved.folder, {"config", "core.worktree", outer.string()});
    box.git(moved.folder, {"remote", "add", "origin", box.remote_url()});
    box.git(moved.folder, {"fetch", "--quiet", "origin"});
    box.git(moved.folder, {"switch", "--quiet", "-c", "feature/login", "origin/main"});
    box.commit_file(moved.folder, "f", "moved f\n", "Moved f");
    open(moved, "base.txt");
  }

  // Opens and trusts the workspace, and queues and approves a change of `base` there.
  void open(Workspace& ws, const std::string& base) {
    // The committed text "base" is what the hunk queued below removes. The commit also leaves the
    // tree clean for the first case.
    box.commit_file(ws.folder, base, "base\n", "Base");
    ws.id = open_workspace(inv, ws.folder);
    ok_of(inv.call("workspace_trust_save", {{"workspaceId", ws.id}, {"trustedForLocalExecution", true}}));
    J item = ok_of(queue(patch_preview(ws.id, {change(base, change_diff(base, "base", "changed"))})));
    // This action is approved but not executed here, so base.txt keeps its committed text.
    ws.action = item["id"];
    ok_of(inv.call("approval_submit", {{"actionId", ws.action}, {"decision", "approved"}}));
  }

  // Returns the raw reply, so that callers can unwrap it with ok_of or expect a failure with
  // error_of.
  J queue(const ActiveTaskPatchPreview& preview) {
    return inv.call("github_active_task_patch_preview_queue", {{"preview", to_j(preview)}});
  }

  // Everything a refusal must leave as it was, the files on disk below `under` included.
  std::vector<std::string> state(const Workspace& ws, const fs::path& under) {
    std::vector<std::string> out;
    // The execution records and audit events are compared as well as the queue and the previews,
    // so a refusal that logged an entry would fail the test too.
    for (const char* name :
         {"action-queue.json", "github-active-task-patch-previews.json", "execution-records.json", "audit-events.json"})
      out.push_back(snapshot(data / name));
    // With --untracked-files=all git lists each new file by name instead of folding a new folder
    // into one entry.
    out.push_back(box.git(ws.repo, {"status", "--porcelain", "--untracked-files=all"}));
    out.push_back(box.git(ws.repo, {"rev-parse", "HEAD"}));
    for (auto it = fs::recursive_directory_iterator(under); it != fs::recursive_directory_iterator(); ++it) {
      // Git's own data is left out, because even `git status` may rewrite the index there. The
      // test is by name, so it also passes over the `.git` file of a submodule.
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      // lstat describes a link itself rather than its target, so a link that was replaced by a
      // regular file or pointed elsewhere changes the entry. The iterator does not descend into
      // linked folders by default either.
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      // The mode holds the file type and the permission bits, so a chmod shows even when the bytes
      // stay the same; a regular file with 0644 prints as 33188.
      std::string entry = it->path().string() + " " + std::to_string(st.st_mode);
      if (S_ISLNK(st.st_mode))
        entry += " -> " + fs::read_symlink(it->path()).string();
      else if (S_ISREG(st.st_mode))
        entry += " " + test::read_file(it->path());
      // A folder's entry is just its path and mode, which is enough to show an empty folder that a
      // refused patch left behind.
      out.push_back(std::move(entry));
    }
    return out;
  }
};

// Each input is either refused with exactly its message, by the queue and by the executor, or
// queued, approved and applied, and then the files hold exactly what the review shows.
TEST_F(PatchPathsTest, EveryPathMeansTheFileBelowTheWorkspaceOrIsRefusedBeforeGitRuns) {
  const fs::path outer = sub.repo;
  struct Case {
    // Also the trace shown on a failure and the message of the commit that ends an applied case.
    std::string name;
    Workspace* ws;
    std::function<void()> arrange;  // commits what the case needs, leaving the tree clean
    std::vector<ActiveTaskPatchFileChange> files;
    std::string refusal;                                     // set: refused with this text
    std::map<fs::path, std::optional<std::string>> written;  // else: these files afterwards (none: missing)
  };
  // A link's target is stored without a final newline, so a diff of a link carries this marker
  // after both the old and the new line.
  const std::string no_newline = "\\ No newline at end of file\n";
  const std::string passed_over = ", so git status and commits would pass over the change";
  const std::string folded = "; core.ignorecase is true in this repository, so git takes both names for one file, and "
                             "git status and commits would pass over the change";
  // The order matters, because the cases share three workspaces and build on each other. The
  // second case removes "sub F", which the first one wrote; "a submodule itself" uses the
  // submodule added just before it; and core.ignorecase, once set to true, stays so for that
  // repository.
  std::vector<Case> cases = {
      {"a folder's own diff of one of its files",
       &sub,
       [] {},
       {change("f", traditional_diff("f", "sub f", "sub F"))},
       "",
       {{outer / "sub/f", "sub F\n"}, {outer / "f", "top f\n"}, {outer / "sub/sub/f", "sub sub f\n"}}},
      {"git's diff of a folder's file",
       &sub,
       [] {},
       {change("f", change_diff("f", "sub F", "sub F2"))},
       "",
       {{outer / "sub/f", "sub F2\n"}, {outer / "f", "top f\n"}, {outer / "sub/sub/f", "sub sub f\n"}}},
      {"git's diff naming the folder's subfolder",
       &sub,
       [] {},
       {change("sub/f", change_diff("sub/f", "sub sub f", "sub sub F"))},
       "",
       {{outer / "sub/sub/f", "sub sub F\n"}, {outer / "sub/f", "sub F2\n"}}},
      {"a file created in a folder",
       &sub,
       [] {},
       {change("new dir/new.txt", whole_file_diff("new dir/new.txt", {}, {"fresh"}), Type::create)},
       "",
       {{outer / "sub/new dir/new.txt", "fresh\n"}, {outer / "new dir/new.txt", std::nullopt}}},
      {"git's diff in a work tree moved to the folder above",
       &moved,
       [] {},
       {change("f", change_diff("f", "moved f", "moved F"))},
       "",
       {{moved.folder / "f", "moved F\n"}, {moved.folder.parent_path() / "f", std::nullopt}}},
      {"a traditional diff in a work tree moved to the folder above",
       &moved,
       [] {},
       {change("f", traditional_diff("f", "moved F", "moved F2"))},
       "",
       {{moved.folder / "f", "moved F2\n"}}},
      {"a symbolic link at the path",
       &top,
       [&] {
         test::write_file(top.folder / "target.txt", "target\n");
         fs::create_symlink("target.txt", top.folder / "link");
         // The target is committed along with the link, since an untracked target.txt would fail
         // the clean-status check before the preview is queued.
         box.git(top.repo, {"add", "target.txt", "link"});
         box.git(top.repo, {"commit", "--quiet", "-m", "Link"});
       },
       {change("link", "diff --git a/link b/link\n--- a/link\n+++ b/link\n@@ -1 +1 @@\n-target.txt\n" + no_newline +
                           "+/etc/passwd\n" + no_newline)},
       "patch diff for link names a symbolic link, and a patch preview changes only regular files"},
      {"a folder above the path that is a symbolic link",
       &top,
       [&] {
         // Read through the link, alias/f.txt holds exactly the line that the hunk removes, so a
         // mismatch of content cannot be what refuses this patch.
         box.commit_file(top.folder, "real/f.txt", "real\n", "Real");
         fs::create_directory_symlink("real", top.folder / "alias");
         box.git(top.repo, {"add", "alias"});
         box.git(top.repo, {"commit", "--quiet", "-m", "Alias"});
       },
       {change("alias/f.txt", change_diff("alias/f.txt", "real", "elsewhere"))},
       "patch diff for alias/f.txt names a path below the symbolic link alias"},
      {"a file created below a file",
       &top,
       [] {},
       {change("README.md/x", whole_file_diff("README.md/x", {}, {"x"}), Type::create)},
       "patch diff for README.md/x names a path below README.md, which is a file"},
      {"a path inside a submodule",
       &top,
       [&] {
         const fs::path source = box.init("module");
         box.commit_file(source, "inner.txt", "inner\n", "Inner");
         // Newer git versions refuse to clone a submodule from a local path by default; the -c
         // option allows it for this one command.
         box.git(top.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "--quiet", source.string(), "mod"});
         box.git(top.repo, {"commit", "--quiet", "-m", "Module"});
       },
       {change("mod/inner.txt", change_diff("mod/inner.txt", "inner", "changed"))},
       "patch diff for mod/inner.txt names a path inside the submodule mod"},
      {"a submodule itself",
       &top,
       [] {},
       {change("mod", change_diff("mod", "x", "y"))},
       "patch diff for mod names a submodule, not a file"},
      {"a path inside a nested repository",
       &top,
       [&] {
         // Ignoring the folder keeps the status empty. Without it git would list nested/ as
         // untracked, and the `add --all` after a later applied case would pick it up.
         test::write_file(top.repo / ".git" / "info" / "exclude", "nested/\n");
         fs::create_directories(top.folder / "nested");
         box.git(top.folder / "nested", {"init", "--quiet"});
         box.commit_file(top.folder / "nested", "a.txt", "nested\n", "Nested");
       },
       {change("nested/a.txt", change_diff("nested/a.txt", "nested", "changed"))},
       "patch diff for nested/a.txt names a path inside the nested repository nested"},
      {"a file the index marks skip-worktree",
       &top,
       [&] {
         // The last letter is the UTF-8 bytes C3 A9, in octal 303 251. Git quotes such names that
         // way, so the diff below uses the quoted form and the refusal is expected to print it
         // too.
         box.commit_file(top.folder, "caf\u00e9.txt", "one\n", "Skipped");
         // The flag lives on an index entry, so the file has to be committed first.
         box.git(top.repo, {"update-index", "--skip-worktree", "caf\u00e9.txt"});
       },
       {change("caf\u00e9.txt", "--- \"a/caf\\303\\251.txt\"\n+++ \"b/caf\\303\\251.txt\"\n@@ -1 +1 @@\n-one\n+two\n")},
       "patch diff for \"caf\\303\\251.txt\" names a file that the index marks skip-worktree" + passed_over},
      {"a file the index marks assume-unchanged",
       &top,
       [&] {
         box.commit_file(top.folder, "assumed.txt", "one\n", "Assumed");
         box.git(top.repo, {"update-index", "--assume-unchanged", "assumed.txt"});
       },
       {change("assumed.txt", change_diff("assumed.txt", "one", "two"))},
       "patch diff for assumed.txt names a file that the index marks assume-unchanged" + passed_over},
      {"a folder's file the index marks skip-worktree",
       &sub,
       [&] {
         box.commit_file(outer, "sub/skipped.txt", "one\n", "Skipped");
         // The index knows the file as sub/skipped.txt, while the preview and the expected refusal
         // call it skipped.txt, as seen from the workspace folder.
         box.git(outer, {"update-index", "--skip-worktree", "sub/skipped.txt"});
       },
       {change("skipped.txt", change_diff("skipped.txt", "one", "two"))},
       "patch diff for skipped.txt names a file that the index marks skip-worktree" + passed_over},
      {"a patch git refuses on the copies but accepts in the working copy",
       &top,
       [&] {
         // The filter's output depends on the folder it runs in. In a folder matching the pattern,
         // sed turns "a" into "Z", so a hunk that removes "a" finds no match; anywhere else cat
         // passes the text through and the hunk fits.
         box.git(top.repo, {"config", "filter.where.clean",
                            "case \"$PWD\" in *brimvale-patch-*) /usr/bin/sed s/a/Z/ ;; *) /bin/cat ;; esac"});
         // The filter is configured and the attributes are committed before f.flt is added, so git
         // already runs the filter when it stores that file.
         box.commit_file(top.folder, ".gitattributes", "*.flt filter=where\n", "Filter");
         box.commit_file(top.folder, "f.flt", "a\n", "Filtered");
       },
       {change("f.flt", change_diff("f.flt", "a", "b"))},
       // git names no filter here; the filter of the path is what differs on the copies.
       "git's filter where (filter.where.clean) fails on copies of the patch's files but not in the working copy, so "
       "what git would write cannot be held against the review: error: patch failed: f.flt:1\nerror: f.flt: patch "
       "does not apply"},
      // Names that differ in letter case alone are two files unless core.ignorecase is true.
      {"a file beside an assume-unchanged file of another letter case",
       &top,
       [&] {
         // Both spellings are expected on disk afterwards, so this needs a file system that tells
         // letter case apart. It also has to run before the next case, which turns core.ignorecase
         // on in the same repository.
         box.commit_file(top.folder, "Guide.md", "one\n", "Guide");
         box.git(top.repo, {"update-index", "--assume-unchanged", "Guide.md"});
       },
       {change("GUIDE.md", whole_file_diff("GUIDE.md", {}, {"loud"}), Type::create)},
       "",
       {{top.folder / "GUIDE.md", "loud\n"}, {top.folder / "Guide.md", "one\n"}}},
      {"a file beside a skip-worktree file of another letter case where core.ignorecase is true",
       &top,
       [&] {
         box.commit_file(top.folder, "Changes.md", "one\n", "Changes");
         box.git(top.repo, {"update-index", "--skip-worktree", "Changes.md"});
         // Switched on last, after the commit and the flag, and not switched back, so no case that
         // expects two separate files may follow in this workspace.
         box.git(top.repo, {"config", "core.ignorecase", "true"});
       },
       {change("CHANGES.md", whole_file_diff("CHANGES.md", {}, {"hidden"}), Type::create)},
       "patch diff for CHANGES.md names a file that the index holds as Changes.md" + folded},
      {"a folder's file beside an assume-unchanged file of another letter case where core.ignorecase is true",
       &sub,
       [&] {
         // The index entry is sub/Notes.md, but the refusal is expected to name it Notes.md,
         // relative to the workspace folder like the patch's own path.
         box.commit_file(outer, "sub/Notes.md", "one\n", "Notes");
         box.git(outer, {"update-index", "--assume-unchanged", "sub/Notes.md"});
         box.git(outer, {"config", "core.ignorecase", "true"});
       },
       {change("NOTES.md", whole_file_diff("NOTES.md", {}, {"hidden"}), Type::create)},
       "patch diff for NOTES.md names a file that the index holds as Notes.md" + folded},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace& ws = *c.ws;
    c.arrange();
    // An assertion that ends the whole test: later cases build on earlier ones, and leftovers
    // would otherwise be swept into the commit at the end of an applied case.
    ASSERT_EQ(box.git(ws.repo, {"status", "--porcelain"}), "");
    // For sub and moved this is the folder above the workspace, so a write to the wrong file of
    // the same name is noticed as well.
    const fs::path& under = ws.tree;
    const auto preview = patch_preview(ws.id, c.files);
    if (!c.refusal.empty()) {
      const auto before = state(ws, under);
      // The queue puts its own prefix before the reason; the executor below is expected to return
      // the bare reason.
      EXPECT_EQ(error_of(queue(preview)), "Patch preview cannot be queued: " + c.refusal);
      EXPECT_EQ(state(ws, under), before);
      // Storing the preview directly under the approved action gets it past the queue, which has
      // just refused it, so the executor has to find the fault by itself.
      auto stored = preview;
      stored.queued_action_id = ws.action;
      ASSERT_TRUE(save_active_task_patch_preview(stored));
      // Taken anew because saving the preview is itself a change to the stored lists; comparing
      // with `before` would fail.
      const auto saved = state(ws, under);
      EXPECT_EQ(error_of(inv.call("action_execute_patch", {{"actionId", ws.action}})), c.refusal);
      EXPECT_EQ(state(ws, under), saved);
      // Nothing needs committing here: arrange() committed its files and the refusals must have
      // left the tree as it was.
      continue;
    }
    J item = ok_of(queue(preview));
    const std::string id = item["id"];
    ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    J result = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
    // A call that succeeds can still carry a record of a failed run, so the status is checked too,
    // and the whole reply is printed if it differs.
    EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
    for (const auto& [path, bytes] : c.written) {
      if (!bytes)
        EXPECT_FALSE(fs::exists(path)) << path;
      else
        EXPECT_EQ(test::read_file(path), *bytes) << path;
    }
    // Committing the result leaves the tree clean for the next case and makes the new text the one
    // its diff starts from.
    box.git(ws.repo, {"add", "--all"});
    box.git(ws.repo, {"commit", "--quiet", "-m", c.name});
  }
}

// A folder whose repository's work tree lies elsewhere: git would read every path there.
TEST_F(PatchPathsTest, AFolderOutsideItsRepositorysWorkTreeIsRefused) {
  // The two folders are siblings, so the workspace lies outside the work tree. In `moved` the work
  // tree is the parent and still contains the folder, which is why patches there are accepted.
  const fs::path folder = box.root() / "apart" / "w";
  const fs::path elsewhere = box.root() / "apart" / "elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  box.git(folder, {"init", "--quiet"});
  box.git(folder, {"config", "core.worktree", elsewhere.string()});
  // The file matches the hunk's old line, so the refusal cannot come from its content.
  test::write_file(folder / "f", "one\n");
  // open() is not used here, because it would commit in this folder and expect a patch to be
  // queued there, the very thing that must be refused.
  const std::string id = open_workspace(inv, folder);
  // Trust is granted so that a lack of it cannot be the reason for the refusal.
  ok_of(inv.call("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", true}}));
  // The queue already holds the three actions from SetUp, so the check compares it before and
  // after instead of expecting it to be empty.
  const auto before = snapshot(data / "action-queue.json");
  EXPECT_EQ(error_of(queue(patch_preview(id, {change("f", change_diff("f", "one", "two"))}))),
            "Patch preview cannot be queued: the workspace folder " + folder.string() +
                " is not in the work tree of its repository " + (folder / ".git").string() +
                ", so git would read the patch's paths elsewhere");
  EXPECT_EQ(snapshot(data / "action-queue.json"), before);
  EXPECT_EQ(test::read_file(folder / "f"), "one\n");
}

}  // namespace
}  // namespace bv
