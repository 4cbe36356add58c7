/*
 * Builds small folder trees in temporary folders, runs `collect_files` on them and compares the
 * outcome with expected paths, order, cap flag or error. Tests that expect success go through
 * `walk`, which turns a failed walk into a test failure; tests that expect an error, or count
 * errors, call `collect_files` directly. Path sets are enough for the ignore rules, while order
 * and cap tests compare vectors with a second listing of the same tree. Both routes pass explicit
 * options, so the excludes file in the current user's Git configuration cannot change a result.
 * Two tests call the name and text helpers alone.
 */
#include "automation/walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "tests/support/automation_files.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using testing::make_dir;
using testing::TempDir;
using testing::write_file;

// A failed walk is recorded with its message and an empty result comes back, so the calling test
// runs on and may report further mismatches after the real cause. The default options hold no
// global excludes file; a test that needs one sets it itself.
WorkspaceFileWalk walk(const fs::path& root, WalkOptions options = {}) {
  auto result = collect_files(root, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result ? std::move(*result) : WorkspaceFileWalk{};
}

// A set drops walk order and would hide a path listed twice, so tests where either matters build a
// vector from `files` instead.
std::set<std::string> paths_of(const WorkspaceFileWalk& w) {
  std::set<std::string> out;
  for (const auto& f : w.files) out.insert(f.path);
  return out;
}

// Depth-first listing in the order the file system gives, without ignore files.
void reference_walk(const fs::path& root, const fs::path& dir, std::vector<std::string>& out) {
  // The expected order is whatever this iterator yields, so the tree must stay unchanged between
  // this listing and the walk it is compared with.
  for (const auto& entry : fs::directory_iterator(dir)) {
    // `symlink_status` reports a link as a link. With `status` a link to a folder would look like
    // a folder and be descended, which the walk does not do.
    auto status = entry.symlink_status();
    std::string name = entry.path().filename().string();
    if (fs::is_directory(status)) {
      if (is_skipped_dir(name, true)) continue;
      // Recursing before the next sibling is taken gives the depth-first order: a folder's whole
      // contents come ahead of the entries listed after it.
      reference_walk(root, entry.path(), out);
    } else if (fs::is_regular_file(status)) {
      out.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
}

TEST(CollectFiles, EmptyFolder) {
  TempDir tmp;
  auto w = walk(tmp.path());
  EXPECT_TRUE(w.files.empty());
  EXPECT_TRUE(w.fingerprint_entries.empty());
  EXPECT_FALSE(w.reached);
}

TEST(CollectFiles, RecordsSizeLanguageAndModificationTime) {
  TempDir tmp;
  write_file(tmp.path(), "src/main.rs", "fn main() {}\n");
  write_file(tmp.path(), "README", "hello");
  // `utimensat` takes the access time first and the modification time second; both are set alike
  // here. The seconds and nanoseconds join to 1700000000 * 10^9 + 123456789 = 1700000000123456789,
  // the value checked below.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() / "src/main.rs").c_str(), times, 0), 0);

  auto w = walk(tmp.path());
  ASSERT_EQ(w.files.size(), 2u);
  ASSERT_EQ(w.fingerprint_entries.size(), 2u);
  // The two lists are parallel: index i must describe the same file in both, which the lookup by
  // iterator offset further down relies on.
  for (std::size_t i = 0; i < w.files.size(); ++i) {
    EXPECT_EQ(w.files[i].path, w.fingerprint_entries[i].path);
    EXPECT_EQ(w.files[i].size_bytes, w.fingerprint_entries[i].size_bytes);
  }
  auto it = std::find_if(w.files.begin(), w.files.end(),
                         [](const WorkspaceFile& f) { return f.path == "src/main.rs"; });
  ASSERT_NE(it, w.files.end());
  EXPECT_EQ(it->language, "Rust");
  // "fn main() {}" is 12 bytes and the newline makes 13.
  EXPECT_EQ(it->size_bytes, 13u);
  const auto& entry = w.fingerprint_entries[static_cast<std::size_t>(it - w.files.begin())];
  EXPECT_TRUE(entry.modified_nanos == static_cast<FileTimeNanos>(1700000000123456789ull));
  auto readme = std::find_if(w.files.begin(), w.files.end(),
                             [](const WorkspaceFile& f) { return f.path == "README"; });
  ASSERT_NE(readme, w.files.end());
  EXPECT_FALSE(readme->language.has_value());
}

TEST(CollectFiles, ModificationTimeBeforeEpochIsZero) {
  TempDir tmp;
  write_file(tmp.path(), "old.txt", "x");
  // A time 100 seconds before the epoch is negative, and the fingerprint must hold 0 for it rather
  // than a wrapped-round large number.
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() / "old.txt").c_str(), times, 0), 0);
  auto w = walk(tmp.path());
  ASSERT_EQ(w.fingerprint_entries.size(), 1u);
  EXPECT_TRUE(w.fingerprint_entries[0].modified_nanos == 0);
}

TEST(CollectFiles, HiddenEntriesIncludedAndSkippedFoldersNotEntered) {
  TempDir tmp;
  fs::path root = tmp.path() / "target";  // a root with a skipped name is walked normally
  // Near misses that must be listed: "dist" is a file here and not a folder, "Build" and "Vendor"
  // differ in case, and "targets" only begins with a skipped name.
  for (const char* f : {".env", ".github/workflows/ci.yml", "dist", "Build/a.c", "Vendor/b.c",
                        "a/b/c/deep.txt", "targets/x.txt"}) {
    write_file(root, f, "1");
  }
  // Skipped names directly under the root and further down, such as "a/b/target/z", to show that
  // depth makes no difference.
  for (const char* f :
       {".git/config", "sub/dist/x.js", ".next/x", ".venv/x", "build/x", ".turbo/x", "target/x",
        "vendor/x", "coverage/x", "node_modules/x", "a/node_modules/y", "a/b/target/z"}) {
    write_file(root, f, "1");
  }
  auto w = walk(root);
  EXPECT_EQ(paths_of(w),
            (std::set<std::string>{".env", ".github/workflows/ci.yml", "dist", "Build/a.c",
                                   "Vendor/b.c", "a/b/c/deep.txt", "targets/x.txt"}));
}

TEST(CollectFiles, GitFileOfALinkedWorktreeIsListed) {
  TempDir tmp;
  // Here ".git" is a regular file, so the rule for skipped folders does not apply and it is
  // listed. The folder it points to does not exist, and that must not fail the walk.
  write_file(tmp.path(), ".git", "gitdir: /nowhere/.git/worktrees/x\n");
  write_file(tmp.path(), "a.txt", "");
  EXPECT_EQ(paths_of(walk(tmp.path())), (std::set<std::string>{".git", "a.txt"}));
}

TEST(CollectFiles, SymbolicLinksAreNeitherListedNorFollowed) {
  TempDir tmp;
  write_file(tmp.path(), "outside/secret.txt", "s");
  fs::path root = tmp.path() / "ws";
  write_file(root, "real.txt", "r");
  // Three kinds of link: to a file, to a folder outside the root, and to nothing. Following the
  // second would bring in "linkdir/secret.txt"; following the third would give an error.
  fs::create_symlink(root / "real.txt", root / "link.txt");
  fs::create_directory_symlink(tmp.path() / "outside", root / "linkdir");
  fs::create_symlink(root / "missing", root / "dangling");
  EXPECT_EQ(paths_of(walk(root)), (std::set<std::string>{"real.txt"}));
}

TEST(CollectFiles, PathTextReplacesBackslashesAndInvalidUtf8) {
  TempDir tmp;
  // A backslash is an ordinary character in a POSIX file name, so this is one file in "dir" whose
  // shown path gains a separator: "dir/a/b.rs".
  write_file(tmp.path(), "dir/a\\b.rs", "");
  // The byte 0xFF cannot occur in valid UTF-8, so it becomes U+FFFD, which is the three bytes EF
  // BF BD in the expected set.
  write_file(tmp.path(), std::string("bad\xff") + ".md", "");
  EXPECT_EQ(paths_of(walk(tmp.path())),
            (std::set<std::string>{"dir/a/b.rs", "bad\xEF\xBF\xBD.md"}));
  auto w = walk(tmp.path());
  // Changing the path text must not lose the extension: ".rs" and ".md" still have to give a
  // language.
  for (const auto& f : w.files) EXPECT_TRUE(f.language.has_value()) << f.path;
}

TEST(CollectFiles, DepthFirstInFileSystemOrderWithoutSorting) {
  TempDir tmp;
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 7; ++f) {
      std::string dir = "d" + std::to_string(d);
      write_file(tmp.path(), dir + "/f" + std::to_string(f) + ".txt");
      write_file(tmp.path(), dir + "/sub/g" + std::to_string(f) + ".txt");
      // d * 7 + f runs from 0 to 41 without repeats, so 42 files lie among the six folders in the
      // root and a walk that listed files before folders, or the reverse, would be likely to
      // differ from the reference.
      write_file(tmp.path(), "top" + std::to_string(d * 7 + f));
    }
  }
  // An empty skipped folder: it adds no path to either listing.
  make_dir(tmp.path(), "node_modules/pkg");
  std::vector<std::string> expected;
  reference_walk(tmp.path(), tmp.path(), expected);
  auto w = walk(tmp.path());
  std::vector<std::string> got;
  for (const auto& f : w.files) got.push_back(f.path);
  EXPECT_EQ(got, expected);
}

TEST(CollectFiles, DeepTreesBeyondOpenFolderLimit) {
  TempDir tmp;
  std::string dir;
  for (int i = 0; i < 150; ++i) {
    // Names repeat n0 to n9, which keeps each component at two characters. The full path stays
    // near 450 characters plus the temporary folder's own, while the nesting still reaches 150
    // levels.
    dir += (i ? "/" : "") + std::string("n") + std::to_string(i % 10);
    write_file(tmp.path(), dir + "/f.txt", "x");
    // This file sits 121 folders down, so the root's "*.log" rule must still hold at that depth.
    if (i == 120) write_file(tmp.path(), dir + "/skip.log", "x");
  }
  write_file(tmp.path(), ".ignore", "*.log\n");
  std::vector<std::string> expected;
  reference_walk(tmp.path(), tmp.path(), expected);
  // The reference listing knows no ignore rules, so the ".log" file is taken out by hand.
  // ".ignore" is removed and put back once; its position does not matter because both lists are
  // sorted before they are compared.
  expected.erase(
      std::remove_if(expected.begin(), expected.end(),
                     [](const std::string& p) { return p.ends_with(".log") || p == ".ignore"; }),
      expected.end());
  expected.insert(expected.begin(), ".ignore");
  auto w = walk(tmp.path());
  std::vector<std::string> got;
  for (const auto& f : w.files) got.push_back(f.path);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  // One "f.txt" on each of the 150 levels plus ".ignore".
  EXPECT_EQ(got.size(), 151u);
  EXPECT_EQ(got, expected);
}

TEST(CollectFiles, CapOfTwoThousandFiles) {
  TempDir tmp;
  fs::path exact = tmp.path() / "exact";
  for (int i = 0; i < 2000; ++i) write_file(exact, "f" + std::to_string(i));
  // The default cap applies here. With exactly 2000 files nothing follows the last one, so
  // `reached` must stay false.
  auto w = walk(exact);
  EXPECT_EQ(w.files.size(), 2000u);
  EXPECT_FALSE(w.reached);

  write_file(exact, "one-more");
  // The extra file only sets the flag: neither list may grow past 2000, whichever file happens to
  // come last.
  w = walk(exact);
  EXPECT_EQ(w.files.size(), 2000u);
  EXPECT_EQ(w.fingerprint_entries.size(), 2000u);
  EXPECT_TRUE(w.reached);
}

// `reached` is set by the first entry of any kind that comes after the last allowed file, and
// stays false when that file is the last entry.
TEST(CollectFiles, ReachedFollowsTheEntryAfterTheLastAllowedFile) {
  TempDir tmp;
  for (int i = 0; i < 12; ++i) write_file(tmp.path(), "f" + std::to_string(i));
  make_dir(tmp.path(), "empty");
  fs::create_symlink("f0", tmp.path() / "link");
  make_dir(tmp.path(), "node_modules");  // skipped: never counts as an entry
  write_file(tmp.path(), "ignored.tmp");
  write_file(tmp.path(), ".ignore", "*.tmp\n");

  // Walk order of the root's entries as the file system lists them.
  std::vector<std::string> order;
  // The only folder the walk yields here is empty, so the root's own entries already are the
  // complete walk order. The skipped folder and the ignored file are left out because they must
  // not trip the cap.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    std::string name = e.path().filename().string();
    if (name != "node_modules" && name != "ignored.tmp") order.push_back(name);
  }
  std::size_t files_total = 13;  // twelve files and ".ignore"
  for (std::size_t cap = 1; cap <= files_total; ++cap) {
    WalkOptions options;
    options.max_files = cap;
    auto w = walk(tmp.path(), options);
    // Expected: take entries in order until `cap` files are seen; reached when any entry follows.
    std::size_t files = 0;
    std::size_t i = 0;
    std::vector<std::string> expected_files;
    // The loop stops just after the file that fills the cap. With the order f0, link, f1 and a cap
    // of 1 it ends at i = 1; the link is still to come, so `reached` is expected to be true
    // although it is no file.
    for (; i < order.size() && files < cap; ++i) {
      if (order[i] != "empty" && order[i] != "link") {
        ++files;
        expected_files.push_back(order[i]);
      }
    }
    // At the full cap of 13 the answer depends on the listing order: true if the empty folder or
    // the link comes after the last file, false otherwise.
    bool expected_reached = i < order.size();
    std::vector<std::string> got;
    for (const auto& f : w.files) got.push_back(f.path);
    EXPECT_EQ(got, expected_files) << "cap " << cap;
    EXPECT_EQ(w.reached, expected_reached) << "cap " << cap;
  }
}

// --- ignore files ---------------------------------------------------------------------------

TEST(CollectFilesIgnore, GitignoreOnlyInsideARepositoryDotIgnoreEverywhere) {
  TempDir tmp;
  fs::path plain = tmp.path() / "plain";
  write_file(plain, ".gitignore", "*.log\n");
  write_file(plain, "a.log");
  // The rule works only from its own folder down: "sub/b.tmp" goes, "c.tmp" one level up stays.
  write_file(plain, "sub/.ignore", "*.tmp\n");
  write_file(plain, "sub/b.tmp");
  write_file(plain, "c.tmp");
  EXPECT_EQ(paths_of(walk(plain)),
            (std::set<std::string>{".gitignore", "a.log", "sub/.ignore", "c.tmp"}));

  // An empty ".git" folder is enough to make this a repository. From then on the same ".gitignore"
  // counts and "a.log" drops out.
  make_dir(plain, ".git");
  EXPECT_EQ(paths_of(walk(plain)), (std::set<std::string>{".gitignore", "sub/.ignore", "c.tmp"}));
}

TEST(CollectFilesIgnore, NegationsNestingAndExcludedFolders) {
  TempDir tmp;
  fs::path root = tmp.path();
  make_dir(root, ".git");
  write_file(root, ".gitignore", "*.log\n!keep.log\nout/\n!out/wanted.txt\ngen/*\n!gen/kept\n");
  for (const char* f : {"a.log", "keep.log", "x/b.log", "x/keep.log", "out/wanted.txt",
                        "gen/dropped", "gen/kept", "x/out/f"}) {
    write_file(root, f);
  }
  // The leading slash ties "/top.txt" to "sub", so "sub/deeper/top.txt" is kept. The nearer
  // "!*.log" overrules the root's "*.log" and brings back "sub/c.log".
  write_file(root, "sub/.gitignore", "/top.txt\n!*.log\n");
  write_file(root, "sub/top.txt");
  write_file(root, "sub/deeper/top.txt");
  write_file(root, "sub/c.log");
  EXPECT_EQ(paths_of(walk(root)),
            (std::set<std::string>{".gitignore", "keep.log", "x/keep.log", "gen/kept",
                                   "sub/.gitignore", "sub/deeper/top.txt", "sub/c.log"}));
}

TEST(CollectFilesIgnore, DotIgnoreWinsOverGitRules) {
  TempDir tmp;
  fs::path root = tmp.path();
  make_dir(root, ".git");
  write_file(root, ".gitignore", "*.log\n");
  write_file(root, ".ignore", "!keep.log\nsecret.txt\n");
  // This file is nearer to "sub/secret.txt" than the root's ".ignore", yet it loses: the kind of
  // file is weighed before the distance.
  write_file(root, "sub/.gitignore", "!secret.txt\n");
  for (const char* f : {"a.log", "keep.log", "sub/secret.txt", "sub/keep.log"}) write_file(root, f);
  EXPECT_EQ(paths_of(walk(root)), (std::set<std::string>{".gitignore", ".ignore", "keep.log",
                                                         "sub/.gitignore", "sub/keep.log"}));
}

TEST(CollectFilesIgnore, ExcludeFileAndGlobalExcludes) {
  TempDir tmp;
  fs::path root = tmp.path() / "repo";
  write_file(root, ".git/info/exclude", "*.exclude\n/anchored.txt\n");
  write_file(root, ".gitignore", "!wanted.exclude\n");
  // A leading slash in the exclude file or the global file is anchored at the repository's top
  // folder, so "anchored.txt" and "top.global2" go while their namesakes in "d" stay.
  write_file(tmp.path(), "global-ignore", "*.global\n/top.global2\n");
  for (const char* f : {"a.exclude", "wanted.exclude", "anchored.txt", "d/anchored.txt", "b.global",
                        "top.global2", "d/top.global2"}) {
    write_file(root, f);
  }
  WalkOptions options;
  options.global_excludes = tmp.path() / "global-ignore";
  EXPECT_EQ(
      paths_of(walk(root, options)),
      (std::set<std::string>{".gitignore", "wanted.exclude", "d/anchored.txt", "d/top.global2"}));

  // Outside a repository neither applies.
  fs::remove_all(root / ".git");
  // All seven files and ".gitignore" are listed, since without ".git" its rules, the exclude file
  // and the global file all stop counting.
  EXPECT_EQ(paths_of(walk(root, options)).size(), 8u);
}

TEST(CollectFilesIgnore, WorktreeGitFileUsesTheCommonExcludeFile) {
  TempDir tmp;
  write_file(tmp.path(), "main/.git/info/exclude", "*.wt\n");
  // The path is relative to the folder holding this file: two levels up from
  // "main/.git/worktrees/wt" is "main/.git", whose exclude file then drops "a.wt".
  write_file(tmp.path(), "main/.git/worktrees/wt/commondir", "../..\n");
  fs::path wt = tmp.path() / "wt";
  write_file(wt, ".git", "gitdir: " + (tmp.path() / "main/.git/worktrees/wt").string() + "\n");
  write_file(wt, "a.wt");
  write_file(wt, "b.txt");
  EXPECT_EQ(paths_of(walk(wt)), (std::set<std::string>{".git", "b.txt"}));
}

TEST(CollectFilesIgnore, IgnoreFilesAboveTheRoot) {
  TempDir tmp;
  fs::path repo = tmp.path() / "repo";
  make_dir(repo, ".git");
  write_file(repo, ".git/info/exclude", "*.ex\n");
  // The last two patterns are anchored at the repository's top, while the walk starts two folders
  // lower. They must match "gen" and "top.txt" directly under "web" but not "src/top.txt".
  write_file(repo, ".gitignore", "*.log\npackages/web/gen/\n/packages/web/top.txt\n");
  write_file(repo, "packages/.gitignore", "*.pk\n");
  write_file(repo, "packages/.ignore", "*.ig\n");
  fs::path web = repo / "packages" / "web";
  // Each dropped file tests one source: "a.log", "gen" and "top.txt" the top ".gitignore", "b.pk"
  // and "c.ig" the two files in "packages", "d.ex" the exclude file.
  for (const char* f :
       {"a.log", "gen/x.js", "top.txt", "src/top.txt", "b.pk", "c.ig", "d.ex", "main.ts"}) {
    write_file(web, f);
  }
  EXPECT_EQ(paths_of(walk(web)), (std::set<std::string>{"src/top.txt", "main.ts"}));

  // A folder outside any repository: ".ignore" above it counts, ".gitignore" does not.
  fs::path outer = tmp.path() / "outer";
  write_file(outer, ".ignore", "*.ig\n");
  write_file(outer, ".gitignore", "*.gi\n");
  write_file(outer, "ws/a.ig");
  write_file(outer, "ws/b.gi");
  EXPECT_EQ(paths_of(walk(outer / "ws")), (std::set<std::string>{"b.gi"}));
}

TEST(CollectFilesIgnore, RepositoryBoundariesStopOuterGitRules) {
  TempDir tmp;
  fs::path outer = tmp.path() / "outer";
  make_dir(outer, ".git");
  write_file(outer, ".gitignore", "*.txt\n");
  write_file(outer, ".ignore", "*.ig\n");
  fs::path inner = outer / "inner";
  make_dir(inner, ".git");
  write_file(inner, ".gitignore", "*.md\n");
  // "a.txt" would fall to the outer ".gitignore", "b.md" falls to the inner one and "c.ig" to the
  // outer ".ignore", which repository borders do not stop.
  for (const char* f : {"a.txt", "b.md", "c.ig"}) write_file(inner, f);
  write_file(outer, "o.txt");

  // Walking the outer repository: the nested one keeps only its own Git rules.
  EXPECT_EQ(paths_of(walk(outer)),
            (std::set<std::string>{".gitignore", ".ignore", "inner/.gitignore", "inner/a.txt"}));
  // Walking the nested repository as the root: the outer ".gitignore" does not reach it, the
  // outer ".ignore" does.
  EXPECT_EQ(paths_of(walk(inner)), (std::set<std::string>{".gitignore", "a.txt"}));
}

TEST(CollectFilesIgnore, ProblemsAboveTheRootFailTheWalk) {
  TempDir tmp;
  fs::path root = tmp.path() / "ws";
  write_file(root, "a.txt");
  // The unclosed bracket is on the second line, and the error must name that line.
  write_file(tmp.path(), ".ignore", "ok\nbroken[\n");
  auto result = collect_files(root, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, WalkError::Kind::Scan);
  EXPECT_TRUE(result.error().message().starts_with("failed to scan workspace: "))
      << result.error().message();
  EXPECT_NE(result.error().message().find("line 2"), std::string::npos);

  // An ignore "file" that cannot be read (here: a folder) above the root fails as well.
  fs::remove(tmp.path() / ".ignore");
  // A folder with the name of an ignore file exists but cannot be read as one. That is different
  // from a missing file, which is simply no source of rules.
  make_dir(tmp.path(), ".ignore");
  result = collect_files(root, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, WalkError::Kind::Scan);
}

TEST(CollectFilesIgnore, ProblemsAtOrBelowTheRootAreSkipped) {
  TempDir tmp;
  make_dir(tmp.path(), ".git");
  // The malformed first line must not cost the rest of the file: "*.tmp" after it still drops
  // "sub/a.tmp".
  write_file(tmp.path(), ".ignore", "broken[\n*.tmp\n");
  make_dir(tmp.path(), "sub/.gitignore");  // unreadable as a file
  write_file(tmp.path(), "sub/a.tmp");
  write_file(tmp.path(), "sub/b.txt");
  auto w = walk(tmp.path());
  EXPECT_EQ(paths_of(w), (std::set<std::string>{".ignore", "sub/b.txt"}));
}

// Ignore and Git files that are no regular files are never opened for reading: a pipe would hold
// the walk forever and a link to a device would fill the memory.
TEST(CollectFilesIgnore, IgnoreFilesThatAreNoRegularFilesAreNeverRead) {
  TempDir tmp;
  fs::path root = tmp.path() / "ws";
  make_dir(root, ".git");
  make_dir(root, "pipe");
  // Opening a named pipe for reading blocks until someone opens it for writing, and nobody does
  // here, so an attempt would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((root / "pipe/.ignore").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "pipe/.gitignore").c_str(), 0600), 0);
  write_file(root, "pipe/a.txt");
  make_dir(root, "zero");
  // Reading "/dev/zero" never meets an end of file. The link also shows that the type of the
  // link's target counts for an ignore file, not only the entry itself.
  fs::create_symlink("/dev/zero", root / "zero/.gitignore");
  write_file(root, "zero/b.txt");
  // A nested repository whose ".git" is a pipe: its "gitdir:" line is never read.
  make_dir(root, "nested");
  ASSERT_EQ(::mkfifo((root / "nested/.git").c_str(), 0600), 0);
  write_file(root, "nested/c.txt");
  EXPECT_EQ(paths_of(walk(root)), (std::set<std::string>{"pipe/a.txt", "zero/b.txt", "nested/c.txt"}));

  // Above the root such a file is an ignore file that cannot be read.
  ASSERT_EQ(::mkfifo((tmp.path() / ".ignore").c_str(), 0600), 0);
  auto result = collect_files(root, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "failed to scan workspace: " + (tmp.path() / ".ignore").string() + ": not a regular file");
}

TEST(CollectFiles, MissingRootFailsWithScanError) {
  TempDir tmp;
  // Vanished entries are passed over only below the root; a root that does not exist is an error
  // whose text holds its path.
  auto result = collect_files(tmp.path() / "missing", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, WalkError::Kind::Scan);
  EXPECT_NE(result.error().message().find("missing"), std::string::npos);
}

TEST(CollectFiles, UnreadableSubfolderFailsTheScan) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  write_file(tmp.path(), "locked/a.txt");
  fs::permissions(tmp.path() / "locked", fs::perms::none);
  auto result = collect_files(tmp.path(), {});
  // Access is restored before the first assertion, because a failing ASSERT leaves the test at
  // once and the folder could then not be listed for removal.
  fs::permissions(tmp.path() / "locked", fs::perms::owner_all);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("failed to scan workspace: "));
}

// Files and folders deleted while the walk runs are passed over, never a failed walk.
TEST(CollectFiles, EntriesVanishingDuringTheWalkAreSkipped) {
  TempDir tmp;
  auto create = [&] {
    for (int i = 0; i < 300; ++i) write_file(tmp.path(), "churn/f" + std::to_string(i), "x");
    for (int i = 0; i < 20; ++i) write_file(tmp.path(), "churn/d" + std::to_string(i) + "/g", "y");
  };
  // Runs before the thread starts, so the first walk already has entries that can vanish.
  // Afterwards only the thread touches "churn".
  create();
  write_file(tmp.path(), "stable.txt", "s");
  std::atomic<bool> stop = false;
  std::thread churn([&] {
    while (!stop) {
      std::error_code ec;
      fs::remove_all(tmp.path() / "churn", ec);
      create();
    }
  });
  int failures = 0;
  std::string last_error;
  for (int i = 0; i < 100; ++i) {
    // Failures are counted instead of asserted: leaving the test early would destroy a thread that
    // is still joinable, which ends the process.
    auto result = collect_files(tmp.path(), {});
    if (!result) {
      ++failures;
      last_error = result.error().message();
    } else {
      // "stable.txt" lies outside the churned folder, and the 321 files at most are well under the
      // cap, so every successful walk must list it.
      EXPECT_TRUE(paths_of(*result).contains("stable.txt"));
    }
  }
  // The flag must be set before `join`, or the thread's loop would not end.
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0) << last_error;
}

// A folder that cannot be opened fails the walk; here the process runs out of file descriptors
// while descending (permissions would not stop root).
TEST(CollectFiles, FolderThatCannotBeOpenedFailsTheScan) {
  TempDir tmp;
  std::string deep;
  // Thirty nested folders need far more descriptors than the lowered limit leaves to a walk that
  // keeps folders open while it descends.
  for (int i = 0; i < 30; ++i) deep += "d" + std::to_string(i) + "/";
  write_file(tmp.path(), deep + "f.txt");
  // A limit that leaves exactly five free descriptor numbers.
  std::set<int> open_fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    open_fds.insert(std::stoi(e.path().filename().string()));
  }
  int limit = 0;
  // Descriptor numbers start at 0 and must stay below the limit. With 0, 1 and 2 in the set the
  // loop counts 3 to 7 and leaves `limit` at 8.
  for (int free_seen = 0; free_seen < 5; ++limit) {
    if (!open_fds.contains(limit)) ++free_seen;
  }
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so a process without
  // privileges may raise the soft one again after the walk.
  low.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto result = collect_files(tmp.path(), {});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, WalkError::Kind::Scan);
  EXPECT_TRUE(
      result.error().message().starts_with("failed to scan workspace: " + tmp.path().string()))
      << result.error().message();
  // The system's text for EMFILE shows that the walk failed for want of descriptors and not for
  // some other reason.
  EXPECT_NE(result.error().message().find(std::strerror(EMFILE)), std::string::npos)
      << result.error().message();
}

// A realistic repository: the walk lists exactly the untracked, not ignored files Git lists.
TEST(CollectFilesIgnore, AgreesWithGitLsFiles) {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path repo = tmp.path() / "repo";
  make_dir(home, ".");
  // Git reads this through the home folder handed to `run_git`, while the walk gets the same
  // excludes file by path in its options. Both sides therefore use one set of rules.
  write_file(home, ".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  write_file(home, "global-ignore", ".DS_Store\n*.swp\n");
  make_dir(repo, ".");
  auto init = testing::run_git({"-C", repo.string(), "init", "-q"}, home);
  ASSERT_TRUE(init && init->exit_code == 0) << "git is required for this test";
  // Written after "git init", which may put an exclude file from its template at this path.
  write_file(repo, ".git/info/exclude", "/local-notes.md\n");
  write_file(repo, ".gitignore",
             "# build output\n*.o\n*.log\n!important.log\n/bin/\ntmp*/\n**/cache/\n"
             "docs/_build\n*.py[cod]\n.env*\n!.env.example\nlogs/**\n!logs/.keep\n");
  write_file(repo, "src/.gitignore", "generated/\n!keep.o\n/local.txt\n");
  write_file(repo, "src/deep/.gitignore", "*\n!*/\n!*.rs\n");
  const char* files[] = {"README.md",
                         "main.o",
                         "keep.o",
                         "important.log",
                         "debug.log",
                         "bin/tool",
                         "src/bin/x.c",
                         "tmp1/a",
                         "tmpfile",
                         "a/cache/c",
                         "a/b/cache/d",
                         "docs/_build/index.html",
                         "docs/x.md",
                         "m.pyc",
                         "m.py",
                         ".env",
                         ".env.local",
                         ".env.example",
                         "logs/.keep",
                         "logs/run/1.txt",
                         "src/generated/g.ts",
                         "src/keep.o",
                         "src/other.o",
                         "src/local.txt",
                         "src/a/local.txt",
                         "src/deep/lib.rs",
                         "src/deep/notes.txt",
                         "src/deep/more/mod.rs",
                         "src/deep/more/x.json",
                         ".DS_Store",
                         "src/.main.rs.swp",
                         "local-notes.md",
                         "sub/local-notes.md",
                         "weird name.txt",
                         ".github/workflows/ci.yml"};
  for (const char* f : files) write_file(repo, f, "content");

  // Nothing was added to the index, so every file counts as untracked. "-z" ends each name with a
  // NUL and leaves it unquoted. The comparison holds only while the tree has no ".ignore" file and
  // no unignored file in a folder with a skipped name, since Git knows neither rule.
  auto out = testing::run_git(
      {"-C", repo.string(), "ls-files", "--others", "--exclude-standard", "-z"}, home);
  ASSERT_TRUE(out && out->exit_code == 0);
  std::set<std::string> git_files;
  std::string cur;
  for (char c : out->out) {
    if (c == '\0') {
      git_files.insert(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  WalkOptions options;
  options.global_excludes = home / "global-ignore";
  // Two re-included files are checked first, so a matching pair of wrong or empty listings would
  // not pass.
  EXPECT_TRUE(git_files.contains("logs/.keep"));
  EXPECT_TRUE(git_files.contains("src/keep.o"));
  EXPECT_EQ(paths_of(walk(repo, options)), git_files);
}

// --- helpers ---------------------------------------------------------------------------------

TEST(IsSkippedDir, OnlyExactNamesOfFolders) {
  for (std::string_view name : kSkippedDirNames) {
    EXPECT_TRUE(is_skipped_dir(name, true)) << name;
    // The same name on a file must not be skipped, as with a file called "build".
    EXPECT_FALSE(is_skipped_dir(name, false)) << name;
  }
  EXPECT_FALSE(is_skipped_dir("Build", true));
  EXPECT_FALSE(is_skipped_dir("node_modules2", true));
  EXPECT_FALSE(is_skipped_dir("git", true));
}

TEST(RelativePathText, ReplacesBackslashesAndInvalidUtf8) {
  // A cut-off sequence such as F0 9F 98 becomes one U+FFFD, while C0 AF gives two because C0
  // cannot start a valid sequence. The literal with FF is split in two because a hex escape takes
  // in all hex digits that follow, and "b" is one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"src/main.rs", "src/main.rs"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"caf\xC3\xA9/x", "caf\xC3\xA9/x"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"d\\\xE2\x82", "d/\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(relative_path_text(in), out) << in;
}

}  // namespace
}  // namespace bv
