// The index read from its file gives exactly what `git ls-files` lists, in every form git writes
// it; a form not read here is asked of git, with the same answer.
#include "desktop/git/git_index_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using Steps = std::vector<std::vector<std::string>>;

// Each case builds its own repository and takes git's listing as the yardstick, then holds two
// answers to it: the parser run on the raw index bytes, and workspace_index_entries, which may
// take either route.
TEST(GitIndexEntries, TheFileReadsAsGitListsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> init;  // extra `git init` options
    Steps steps;                    // git commands after the commit
    // Whether read_git_index_entries accepts the form. When false it must return none, and
    // workspace_index_entries gets its answer from `git ls-files` instead.
    bool read_here;
  };
  // 208 bytes, sorted just before "mod", with which it shares no prefix. In version 4 the entry
  // for "mod" therefore strips 208 bytes, a count too big for one varint byte: 0x80 0x50 reads as
  // ((0 + 1) << 7) | 80 = 208.
  const std::string long_name = "dir/" + std::string(200, 'l') + ".txt";
  const Case cases[] = {
      {"version 2", {}, {{"update-index", "--index-version", "2"}}, true},
      {"version 3, with skip-worktree and assume-unchanged",
       {},
       {{"update-index", "--skip-worktree", "a.txt"}, {"update-index", "--assume-unchanged", "dir/b c.txt"}},
       true},
      {"version 4",
       {},
       {{"update-index", "--index-version", "4"}, {"update-index", "--skip-worktree", "dir/deeper/d.txt"}},
       true},
      {"a split index", {}, {{"update-index", "--split-index"}, {"update-index", "--skip-worktree", "a.txt"}}, false},
      {"SHA-256 object names", {"--object-format=sha256"}, {{"update-index", "--skip-worktree", "a.txt"}}, false},
  };
  // Folders are asked for with and without the slash, though a full index has no entry for them;
  // they and "missing.txt" must add nothing to the answer.
  const GitIndexNames names{"a.txt",       "dir",        "dir/", "dir/b c.txt",      "dir/deeper",
                            "dir/deeper/", "mod",        "mod/", "dir/deeper/d.txt", "caf\u00e9.txt",
                            long_name,     "missing.txt"};
  test::GitSandbox box;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path repo = box.root() / ("repo" + std::to_string(n++));
    std::vector<std::string> init{"init", "--quiet"};
    init.insert(init.end(), c.init.begin(), c.init.end());
    init.push_back(repo.string());
    box.git(box.root(), init);
    for (const std::string& path : {std::string("a.txt"), std::string("dir/b c.txt"), std::string("dir/deeper/d.txt"),
                                    std::string("caf\u00e9.txt"), long_name})
      test::write_file(repo / path, path + "\n");
    box.git(repo, {"add", "--all"});
    box.git(repo, {"commit", "--quiet", "-m", "Files"});
    // Cuts off the newline after the hash: 40 hex digits for SHA-1, 64 for SHA-256. Only the
    // SHA-256 case has extra init options, so a new case with other options would need another
    // test here.
    const std::string head = box.git(repo, {"rev-parse", "HEAD"}).substr(0, c.init.empty() ? 40 : 64);
    // Puts a submodule entry in the index without a nested repository. It comes before the case's
    // steps, so the index they rewrite already holds it.
    box.git(repo, {"update-index", "--add", "--cacheinfo", "160000," + head + ",mod"});
    for (const auto& step : c.steps) box.git(repo, step);

    std::vector<std::string> listing{"--literal-pathspecs", "ls-files", "--stage", "-v", "-z", "--"};
    // A folder's name as a pathspec also lists the files below it; parse_git_ls_files drops those
    // that are not in `names`.
    for (const auto& name : names)
      if (!name.ends_with('/')) listing.push_back(name);
    const GitIndexEntries listed = parse_git_ls_files(box.git(repo, listing), names);
    // The four short file names, the long one and "mod".
    EXPECT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed.at("mod").mode, kGitlinkMode);

    // Called directly, because workspace_index_entries would hide a refusal by falling back to
    // git.
    auto read = read_git_index_entries(test::read_file(repo / ".git" / "index"), names);
    EXPECT_EQ(read.has_value(), c.read_here);
    if (read) {
      EXPECT_EQ(*read, listed);
    }
    auto repository = find_workspace_repository(repo);
    ASSERT_TRUE(repository) << repository.error();
    auto entries = workspace_index_entries(*repository, names);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, listed);
  }
}

// A sparse index holds a folder outside the sparse checkout as one entry, marked skip-worktree.
TEST(GitIndexEntries, ASparseIndexHoldsItsFoldersOutsideAsSkipped) {
  test::GitSandbox box;
  const fs::path repo = box.init("sparse");
  for (const char* path : {"in/a.txt", "out/b.txt"}) test::write_file(repo / path, "x\n");
  box.git(repo, {"add", "--all"});
  box.git(repo, {"commit", "--quiet", "-m", "Files"});
  box.git(repo, {"sparse-checkout", "set", "--cone", "--sparse-index", "in"});
  const GitIndexNames names{"in", "in/", "in/a.txt", "out", "out/", "out/b.txt"};
  // Succeeds only while plain_extensions lets "sdir" through, the one lower-case signature it
  // accepts.
  auto read = read_git_index_entries(test::read_file(repo / ".git" / "index"), names);
  ASSERT_TRUE(read);
  // Spelled out rather than compared with `git ls-files`, which without --sparse expands the
  // folder and lists "out/b.txt" in place of "out/".
  EXPECT_EQ(*read, (GitIndexEntries{{"in/a.txt", {.mode = 0100644}},
                                    {"out/", {.mode = kSparseFolderMode, .skip_worktree = true}}}));
}

// A read is kept while the index is the file it was read from: each change git makes to the index,
// even one that leaves its size as it was and comes within the clock's tick, is seen at once.
TEST(GitIndexEntries, EachChangeToTheIndexIsSeenAtOnce) {
  test::GitSandbox box;
  const fs::path repo = box.init("kept");
  test::write_file(repo / "a.txt", "a\n");
  box.git(repo, {"add", "--all"});
  box.git(repo, {"commit", "--quiet", "-m", "A"});
  auto repository = find_workspace_repository(repo);
  ASSERT_TRUE(repository) << repository.error();
  const GitIndexNames names{"a.txt"};
  // Each step starts from the index the one before it left, so modes and bits carry over and the
  // order matters. Setting skip-worktree adds two bytes of extended flags, yet the entry keeps its
  // length: 62 + 5 and 64 + 5 bytes both pad to 72.
  const std::vector<std::pair<std::vector<std::string>, GitIndexEntry>> steps{
      {{"update-index", "--chmod=+x", "a.txt"}, {.mode = 0100755}},
      {{"update-index", "--skip-worktree", "a.txt"}, {.mode = 0100755, .skip_worktree = true}},
      {{"update-index", "--no-skip-worktree", "a.txt"}, {.mode = 0100755}},
      {{"update-index", "--chmod=-x", "a.txt"}, {.mode = 0100644}},
      {{"update-index", "--assume-unchanged", "a.txt"}, {.mode = 0100644, .assume_unchanged = true}},
      {{"rm", "--cached", "--quiet", "a.txt"}, {}},
  };
  // Fills the kept read, so that the first step already has an older answer to displace.
  auto first = workspace_index_entries(*repository, names);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (GitIndexEntries{{"a.txt", {.mode = 0100644}}}));
  for (const auto& [step, entry] : steps) {
    SCOPED_TRACE(step[1]);
    box.git(repo, step);
    // The first pass must miss the answer kept before the step; the second asks again with the
    // index untouched, when the newly kept answer can serve.
    for (int again = 0; again < 2; ++again) {
      auto read = workspace_index_entries(*repository, names);
      ASSERT_TRUE(read) << read.error();
      // Mode 0 marks the step that removes the file, after which no entry is expected.
      const GitIndexEntries expected = entry.mode ? GitIndexEntries{{"a.txt", entry}} : GitIndexEntries{};
      EXPECT_EQ(*read, expected);
    }
  }
}

}  // namespace
}  // namespace bv
