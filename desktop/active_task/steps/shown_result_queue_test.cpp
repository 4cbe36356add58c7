// What the review shows is what git writes: each preview below is either refused by the queue
// command, with nothing queued, stored or written, or queued, approved and applied, and then the
// working copy holds exactly what each file's diff shows, byte for byte and mode for mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "desktop/active_task/records/stored_lists.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;
using Type = ActiveTaskPatchChangeType;

// A file of the working copy: its bytes and whether it is executable; none when missing.
struct Written {
  std::string bytes;
  bool executable = false;
  bool operator==(const Written&) const = default;
};
using Tree = std::map<std::string, std::optional<Written>>;

std::optional<Written> written_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Written{test::read_file(path), (st.st_mode & S_IXUSR) != 0};
}

std::ostream& operator<<(std::ostream& out, const std::optional<Written>& w) {
  if (!w) return out << "<missing>";
  return out << (w->executable ? "[755] " : "[644] ") << '"' << w->bytes << '"';
}

class ShownResultQueueTest : public ::testing::Test {
 protected:
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  test::Invoker inv;
  std::string ws;
  fs::path data = box.root() / ".local" / "share" / "Brimvale";

  void SetUp() override {
    box.git(repo, {"switch", "--quiet", "-c", "feature/login"});
    ws = open_workspace(inv, repo);
    ok_of(inv.call("workspace_trust_save", {{"workspaceId", ws}, {"trustedForLocalExecution", true}}));
    J policy = {{"version", 1}, {"mode", "approvedLocal"}, {"requireApprovalFor", J::array()}, {"updatedAt", 0}};
    ok_of(inv.call("execution_policy_save", {{"policy", policy}}));
  }

  J queue(const ActiveTaskPatchPreview& preview) {
    return inv.call("github_active_task_patch_preview_queue", {{"preview", to_j(preview)}});
  }
  // Everything a refusal must leave as it was.
  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const char* name : {"action-queue.json", "github-active-task-patch-previews.json", "execution-records.json",
                             "audit-events.json"})
      out.push_back(snapshot(data / name));
    out.push_back(box.git(repo, {"status", "--porcelain", "--untracked-files=all"}));
    out.push_back(box.git(repo, {"rev-parse", "HEAD"}));
    return out;
  }
  Tree tree_at(const std::vector<std::string>& paths) {
    Tree out;
    for (const auto& path : paths) out[path] = written_at(repo / path);
    return out;
  }
  // Queues the preview; a refusal must change nothing and is returned. Otherwise the preview is
  // approved and applied, the run must complete, and none is returned.
  std::optional<std::string> queue_and_apply(const ActiveTaskPatchPreview& preview) {
    const auto before = state();
    J queued = queue(preview);
    if (queued.contains("error")) {
      EXPECT_EQ(state(), before);
      return queued["error"].get<std::string>();
    }
    const std::string id = queued["ok"]["id"];
    ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    J result = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
    EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
    return std::nullopt;
  }
  // Commits the working copy as it is now, so the next case starts clean.
  void settle(const std::string& name) {
    box.git(repo, {"add", "--all"});
    box.git(repo, {"commit", "--quiet", "--allow-empty", "-m", name});
  }
};

// The inputs that were written otherwise than shown, and the smaller ones: each is refused with
// the reason, or written exactly as shown.
TEST_F(ShownResultQueueTest, EveryPreviewIsRefusedOrWrittenAsShown) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> committed;
    std::vector<ActiveTaskPatchFileChange> files;
    std::string refusal;  // set: refused with exactly this text
    Tree shown;           // else: the working copy afterwards
    bool either = false;  // a refusal that names a file is also right (the readers' own rules)
  };
  auto change = [](std::string path, std::string diff, Type type = Type::modify) {
    auto c = file_change(std::move(path), std::move(diff));
    c.change_type = type;
    return c;
  };
  const std::string marker = "\\ No newline at end of file\n";
  std::string far_context = "x\n";
  for (int i = 2; i <= 10; ++i) far_context += "line " + std::to_string(i) + "\n";
  const std::string refused = "Patch preview cannot be queued: ";
  const std::vector<Case> cases = {
      {"a -U0 insertion in the middle",
       {{"u0.txt", "a\nb\nc\nd\n"}},
       {change("u0.txt", "diff --git a/u0.txt b/u0.txt\n--- a/u0.txt\n+++ b/u0.txt\n@@ -2,0 +3 @@ b\n+X\n")},
       refused + "patch diff for u0.txt would have its hunk \"@@ -2,0 +3 @@ b\" written by git at line 5, not at line 3 "
                 "as shown; git anchors a hunk without trailing context at the end of the file",
       {}},
      {"a -U0 change in the middle",
       {{"u0b.txt", "a\nb\nc\nd\n"}},
       {change("u0b.txt", "diff --git a/u0b.txt b/u0b.txt\n--- a/u0b.txt\n+++ b/u0b.txt\n@@ -2 +2 @@ a\n-b\n+B\n")},
       refused + "error: patch failed: u0b.txt:2\nerror: u0b.txt: patch does not apply\npatch diff for u0b.txt has its "
                 "hunk \"@@ -2 +2 @@ a\" without trailing context away from the end of the file, and git anchors such "
                 "a hunk at the end of the file",
       {}},
      {"a -U0 insertion at the end",
       {{"u0c.txt", "a\nb\n"}},
       {change("u0c.txt", "diff --git a/u0c.txt b/u0c.txt\n--- a/u0c.txt\n+++ b/u0c.txt\n@@ -2,0 +3 @@ b\n+X\n")},
       "",
       {{"u0c.txt", Written{"a\nb\nX\n"}}}},
      {"context that matches further down",
       {{"far.txt", far_context + "begin\nreturn 1\nend\n"}},
       {change("far.txt", "--- a/far.txt\n+++ b/far.txt\n@@ -2,3 +2,3 @@\n begin\n-return 1\n+return 0\n end\n")},
       refused + "patch diff for far.txt has a hunk at line 3 whose context and removed lines do not match the file at "
                 "its line 2",
       {}},
      {"a marker that would join an added line to the next",
       {{"build.sh", "set -e\necho safe\n"}},
       {change("build.sh", "--- a/build.sh\n+++ b/build.sh\n@@ -1,2 +1,3 @@\n set -e\n+rm -rf ./build #\n" + marker +
                               " echo safe\n")},
       refused + "patch diff for build.sh has a no-newline marker at line 6 that does not follow the last line of its "
                 "side",
       {}},
      {"a marker between two added lines",
       {{"xy.txt", "a\n"}},
       {change("xy.txt", "--- a/xy.txt\n+++ b/xy.txt\n@@ -1 +1,3 @@\n a\n+x\n" + marker + "+y\n")},
       refused + "patch diff for xy.txt has a no-newline marker at line 6 that does not follow the last line of its side",
       {}},
      {"a mode change on one file whose block takes the next file's names",
       {{"a.sh", "echo a\n"}, {"b.txt", "b\n"}},
       {change("a.sh", "diff --git a/a.sh b/a.sh\nold mode 100644\nnew mode 100755\n"),
        change("b.txt", "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b\n+B\n")},
       refused + "patch diff for a.sh would not change the workspace",
       {}},
      {"git's mode-only diff followed by the content diff of the same file",
       {{"c.sh", "echo c\n"}},
       {change("c.sh", "diff --git a/c.sh b/c.sh\nold mode 100644\nnew mode 100755\n"),
        change("c.sh", "--- a/c.sh\n+++ b/c.sh\n@@ -1 +1 @@\n-echo c\n+echo C\n")},
       "",
       {{"c.sh", Written{"echo C\n", true}}},
       true},
      {"one path named twice",
       {{"twice.txt", "one\n"}},
       {change("twice.txt", whole_file_diff("twice.txt", {"one"}, {"two"})),
        change("twice.txt", whole_file_diff("twice.txt", {"two"}, {"three"}))},
       "",
       {{"twice.txt", Written{"three\n"}}},
       true},
      {"the path dev/null with /dev/null on both sides",
       {},
       {change("dev/null", "--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       "?",
       {},
       true},
      {"a new file of mode 100700",
       {},
       {change("odd.sh", "diff --git a/odd.sh b/odd.sh\nnew file mode 100700\n--- /dev/null\n+++ b/odd.sh\n@@ -0,0 +1 "
                         "@@\n+echo\n",
               Type::create)},
       refused + "patch diff for odd.sh shows the file with mode 100700, but git would write mode 100755",
       {},
       true},
      {"a plain edit marked as a deletion",
       {{"kept.txt", "one\n"}},
       {change("kept.txt", whole_file_diff("kept.txt", {"one"}, {"two"}), Type::delete_)},
       "",
       {{"kept.txt", Written{"two\n"}}},
       true},
      {"a change that only adds a carriage return",
       {{"cr.txt", "foo\n"}},
       {change("cr.txt", "--- a/cr.txt\n+++ b/cr.txt\n@@ -1 +1 @@\n-foo\n+foo\r\n")},
       "",
       {{"cr.txt", Written{"foo\r\n"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, text] : c.committed) box.commit_file(repo, path, text, "Add " + path);
    std::vector<std::string> paths;
    for (const auto& file : c.files) paths.push_back(file.path);
    const Tree before = tree_at(paths);
    auto refusal = queue_and_apply(patch_preview(ws, c.files));
    if (refusal) {
      EXPECT_EQ(tree_at(paths), before);
      if (c.either) {
        EXPECT_TRUE(refusal->starts_with(refused + "patch diff ")) << *refusal;
      } else {
        EXPECT_EQ(*refusal, c.refusal);
      }
    } else {
      EXPECT_TRUE(c.refusal.empty() || c.either) << "queued and applied; expected: " << c.refusal;
      for (const auto& [path, shown] : c.shown) EXPECT_EQ(written_at(repo / path), shown) << path;
    }
    settle(c.name);
  }
}

// git's own diffs of one change in every form it writes them, file by file: each is queued,
// approved and applied, and the working copy is then the changed one, byte for byte and mode for
// mode. A -U0 diff either does the same or is refused.
TEST_F(ShownResultQueueTest, GitsOwnDiffsInEveryFormAreWrittenAsShown) {
  std::string c_before, c_after;
  for (int i = 1; i <= 30; ++i) {
    const std::string line = i % 10 == 1 ? "int f" + std::to_string(i) + "(void) {\n" : "  step(" + std::to_string(i) + ");\n";
    c_before += line;
    c_after += i == 15 ? "  step(150);\n" : i == 28 ? line + "  extra();\n" : line;
  }
  struct Edit {
    std::string path;
    std::optional<std::string> before, after;
    bool executable_after = false;
  };
  const std::vector<Edit> edits = {
      {"src/main.c", c_before, c_after},
      {"notes with spaces.txt", "one\ntwo\nthree\n", "one\n2\nthree\n"},
      {"crlf.sql", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
      {"tail.txt", "x\nlast", "x\nLAST"},
      {"run.sh", "echo run\n", "echo run now\n", true},
      {"mode only.sh", "echo m\n", "echo m\n", true},
      {"new dir/new file.txt", std::nullopt, "fresh\n"},
      {"empty.txt", std::nullopt, ""},
      {"old.txt", "gone\n", std::nullopt},
      {"dash.sql", "-- a\nselect 1;\n", "++ b\nselect 1;\n"},
  };
  for (const auto& edit : edits)
    if (edit.before) box.commit_file(repo, edit.path, *edit.before, "Add " + edit.path);
  std::vector<std::string> paths;
  for (const auto& edit : edits) paths.push_back(edit.path);
  for (const std::vector<std::string>& form : std::vector<std::vector<std::string>>{
           {}, {"-U10"}, {"--function-context"}, {"--diff-algorithm=histogram"}, {"-U0"}}) {
    const std::string name = form.empty() ? "default" : form[0];
    SCOPED_TRACE(name);
    for (const auto& edit : edits) {
      if (!edit.after) fs::remove(repo / edit.path);
      else test::write_file(repo / edit.path, *edit.after);
      if (edit.executable_after) fs::permissions(repo / edit.path, fs::perms::owner_exec, fs::perm_options::add);
      if (!edit.before) box.git(repo, {"add", "--intent-to-add", "--", edit.path});
    }
    const Tree changed = tree_at(paths);
    std::vector<ActiveTaskPatchFileChange> files;
    for (const auto& edit : edits) {
      std::vector<std::string> args{"diff"};
      args.insert(args.end(), form.begin(), form.end());
      args.insert(args.end(), {"--", edit.path});
      auto file = file_change(edit.path, box.git(repo, args));
      file.change_type = !edit.before ? Type::create : !edit.after ? Type::delete_ : Type::modify;
      files.push_back(std::move(file));
    }
    for (const auto& edit : edits)
      if (!edit.before) box.git(repo, {"rm", "--quiet", "--cached", "--", edit.path});
    box.git(repo, {"checkout", "--quiet", "--", "."});
    box.git(repo, {"clean", "--quiet", "-fd"});
    const Tree before = tree_at(paths);
    auto refusal = queue_and_apply(patch_preview(ws, files));
    if (refusal) {
      EXPECT_EQ(name, "-U0") << *refusal;
      EXPECT_TRUE(refusal->find("without trailing context") != std::string::npos) << *refusal;
      EXPECT_EQ(tree_at(paths), before);
      continue;
    }
    EXPECT_EQ(tree_at(paths), changed);
    box.git(repo, {"reset", "--quiet", "--hard"});
    box.git(repo, {"clean", "--quiet", "-fd"});
  }
}

// A smudge filter that writes otherwise in the working copy than anywhere else: git's result on
// copies of the files is the evidence of what git writes. When git could not write the copies
// (the filter fails there), only the working copy shows git's result: the run blames git, puts the
// file back, fails and blocks the preview. When the copies hold the shown result, what else the
// working copy holds was not git's to write: the file is never written over, and the record names
// it as changed by another program; the preview stays appliable.
TEST_F(ShownResultQueueTest, AWorkingCopyWrittenOtherwiseThanShownIsNeverWrittenOver) {
  box.commit_file(repo, ".gitattributes", "*.flt filter=where\n", "Filter");
  box.commit_file(repo, "f.flt", "a\n", "Filtered file");
  box.git(repo, {"config", "filter.where.required", "true"});
  box.git(repo, {"config", "filter.where.clean", "/bin/cat"});
  auto smudge = [&](const std::string& on_copies) {
    box.git(repo, {"config", "filter.where.smudge",
                   "case \"$PWD\" in *brimvale-patch-*) " + on_copies + " ;; *) /usr/bin/sed s/x/y/ ;; esac"});
    box.git(repo, {"checkout", "--quiet", "--", "."});
  };
  auto preview = patch_preview(ws, {file_change("f.flt", whole_file_diff("f.flt", {"a"}, {"x"}))});

  // git cannot write the copies but would write the working copy: what it writes there cannot be
  // held against the review, so nothing is queued.
  smudge("exit 1");
  J refused = queue(preview);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_TRUE(refused["error"].get<std::string>().find(
                  "git refuses the patch on copies of its files but accepts it in the working copy") !=
              std::string::npos)
      << refused.dump();
  EXPECT_EQ(test::read_file(repo / "f.flt"), "a\n");

  // git writes the shown result on the copies, and the working copy differs only by what the
  // filter does there: another program's change, left as it stands.
  smudge("/bin/cat");
  J queued = ok_of(queue(preview));
  const std::string id = queued["id"];
  ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
  J result = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
  EXPECT_EQ(result["record"]["status"], "failed");
  EXPECT_EQ(result["record"]["stderr"],
            "another program changed f.flt while the patch was applied, so the patch was rolled back\nChanged by "
            "another program while the patch was applied, not restored: f.flt");
  EXPECT_EQ(test::read_file(repo / "f.flt"), "y\n");
  auto stored = read_active_task_patch_previews();
  ASSERT_TRUE(stored && !stored->empty());
  EXPECT_EQ(stored->front().blockers, std::vector<std::string>{});
}

}  // namespace
}  // namespace bv
