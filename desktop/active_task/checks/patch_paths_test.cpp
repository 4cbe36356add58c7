// The judgement of a patch's paths: each fact refuses with its message, the paths in their order,
// the reasons of one path in the order the header gives them, names quoted as git prints them.
#include "desktop/active_task/checks/patch_paths.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace bv {
namespace {

// Builds the facts by hand and runs only the judging function, so no repository or file is needed.
// Cases with two facts on one path pin down which reason wins; a new reason needs a case of its
// own and one against its neighbour in the order.
TEST(PatchPathRefusal, EachFactRefusesInItsOrder) {
  // Starts from a regular file with no other fact set, which is not refused, so a refusal comes
  // only from what `set` changes. An empty `set` is skipped, as calling it would throw.
  auto facts = [](std::string path, std::function<void(PatchPathFacts&)> set = {}) {
    PatchPathFacts f{.path = std::move(path), .at = PathStanding::file};
    if (set) set(f);
    return f;
  };
  // The shared ending of the index mark messages, kept once so that the expected texts below stay
  // short.
  const std::string passed_over = ", so git status and commits would pass over the change";
  struct Case {
    const char* what;
    std::vector<PatchPathFacts> paths;
    // Empty means that git may run.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"regular files and missing ones",
       {facts("a.txt"), facts("new/b.txt", [](auto& f) { f.at = PathStanding::missing; })},
       std::nullopt},
      {"a link above",
       {facts("l/x",
              [](auto& f) {
                f.blocked_above = "l";
                f.blocked_by = PathStanding::link;
              })},
       "patch diff for l/x names a path below the symbolic link l"},
      {"a file above",
       {facts("f/x",
              [](auto& f) {
                f.blocked_above = "f";
                f.blocked_by = PathStanding::file;
              })},
       "patch diff for f/x names a path below f, which is a file"},
      {"a pipe above",
       {facts("p/x",
              [](auto& f) {
                // `other` must not be called a file, hence the different wording expected here.
                f.blocked_above = "p";
                f.blocked_by = PathStanding::other;
              })},
       "patch diff for p/x names a path below p, which is not a folder"},
      {"a submodule above, also a repository",
       {facts("m/x",
              [](auto& f) {
                // Both facts hold for a checked-out submodule; the submodule must be the one
                // named.
                f.submodule = "m";
                f.repository_above = "m";
              })},
       "patch diff for m/x names a path inside the submodule m"},
      {"a submodule itself",
       {facts("m", [](auto& f) { f.submodule = "m"; })},
       "patch diff for m names a submodule, not a file"},
      {"a nested repository, and a link at the path",
       {facts("n/x",
              [](auto& f) {
                // The repository above outranks the link at the path.
                f.repository_above = "n";
                f.at = PathStanding::link;
              })},
       "patch diff for n/x names a path inside the nested repository n"},
      {"a link at the path, marked skip-worktree",
       {facts("link",
              [](auto& f) {
                // The kind of file outranks the index mark, so the message speaks of the link.
                f.at = PathStanding::link;
                f.skip_worktree = true;
              })},
       "patch diff for link names a symbolic link, and a patch preview changes only regular files"},
      {"a sparse folder above",
       {facts("s/x", [](auto& f) { f.skipped_folder = "s"; })},
       "patch diff for s/x names a path below s, which the index marks skip-worktree" + passed_over},
      {"skip-worktree and assume-unchanged",
       {facts("b.txt", [](auto& f) { f.skip_worktree = f.assume_unchanged = true; })},
       "patch diff for b.txt names a file that the index marks skip-worktree" + passed_over},
      {"assume-unchanged",
       {facts("c.txt", [](auto& f) { f.assume_unchanged = true; })},
       "patch diff for c.txt names a file that the index marks assume-unchanged" + passed_over},
      {"the first path refused speaks",
       {facts("ok.txt"),
        facts("t\tb/x",
              [](auto& f) {
                // The tab forces quoting, so both names are expected in quotes with a written-out
                // \t. The path before this one passes and the one after would be refused too,
                // which shows that the list order decides.
                f.blocked_above = "t\tb";
                f.blocked_by = PathStanding::file;
              }),
        facts("c.txt", [](auto& f) { f.assume_unchanged = true; })},
       "patch diff for \"t\\tb/x\" names a path below \"t\\tb\", which is a file"},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and `what` tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(patch_path_refusal(c.paths), c.refusal) << c.what;
}

}  // namespace
}  // namespace bv
