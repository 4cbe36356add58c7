/*
 * Checks the glob matcher and the ignore-file rules against fixed tables, and checks the ignore
 * table against the installed Git as well. The rows of ignore_cases() feed two tests: one asks
 * match_with_parents, the other builds a small repository per rule text and asks "git
 * check-ignore". A mistaken expectation thus shows up in the Git test, and a mistaken matcher in
 * the first one; rules with a carriage return go through the first one only. The remaining tests
 * pin what a yes/no table cannot show: the parsed pattern fields, the reported problems and the
 * index of the deciding pattern.
 */
#include "automation/ignore.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/automation_files.hpp"

namespace bv {
namespace {

using testing::TempDir;

// One call of glob_matches and its expected answer. The views do not own their text, so rows must
// be built from string literals or other storage that outlives the loop.
struct GlobCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

// These patterns go straight to glob_matches, with no line-level rules applied first. A leading
// "!" or a trailing "/" would be plain glob text here, so such cases belong in ignore_cases()
// instead.
TEST(GlobMatches, TableOfPatterns) {
  const GlobCase cases[] = {
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"*", "anything", true},
      {"*", "a/b", false},
      {"*.rs", "main.rs", true},
      {"*.rs", "src/main.rs", false},
      {"src/*.rs", "src/main.rs", true},
      {"src/*.rs", "src/a/main.rs", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"*a*a*a*b", "xaxaxab", true},
      {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},
      {"**/foo", "a/bfoo", false},
      {"foo/**", "foo", false},
      {"foo/**", "foo/a", true},
      {"foo/**", "foo/a/b", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"a/**/**/b", "a/b", true},
      {"a/**/**/b", "a/x/y/b", true},
      {"a**b", "axxb", true},
      {"a**b", "ax/xb", false},
      {"**", "a/b/c", true},
      {"**.js", "a.js", true},
      {"**.js", "d/a.js", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"[[:digit:]]x", "7x", true},
      {"[[:digit:]]x", "ax", false},
      {"[[:upper:][:digit:]]", "Q", true},
      {"[[:alpha:]]", "/", false},
      {"[[:bogus:]]", "b", false},
      {"[!x]", "/", false},
      {"a[/]b", "a/b", false},
      {"[abc", "a", false},
      {"[abc", "[abc", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\[a]", "[a]", true},
      {"x\\", "x", false},
      {"x\\", "x\\", false},
      {"a\\ b", "a b", true},
      {"*/x", "d/x", true},
      {"*/x", "d/e/x", false},
      {"*~", "file~", true},
      {"*~", "d/file~", false},
  };
  // EXPECT rather than ASSERT lets the loop go on after a failure, so one run lists every wrong
  // row, and the streamed pattern and text tell which row it was.
  for (const GlobCase& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches)
        << "pattern `" << c.pattern << "` text `" << c.text << "`";
  }
}

// One ignore-file case: the rules, a path relative to the rules' folder, whether it is a folder,
// and whether Git ignores it (its parent folders being checked first).
struct IgnoreCase {
  // The whole text of an ignore file, line ends included. Rows with equal text share one parsed
  // rule set in one test and one repository in the other.
  std::string_view rules;
  // Also created on disk by the Git test, so the paths of one rule text must be able to exist side
  // by side: the same path cannot be a file in one row and a folder in another.
  std::string_view path;
  // Decides whether folder-only patterns apply: "build/" ignores "build" when this is true, but
  // leaves the file "src/build" alone.
  bool is_dir;
  // False covers both outcomes that keep a path: no pattern matched, or the last match was a
  // negation.
  bool ignored;
};

// Returns a reference to one static table, so pointers to its rows and views of its texts stay
// valid after the call. The Git test stores both in its groups.
const std::vector<IgnoreCase>& ignore_cases() {
  static const std::vector<IgnoreCase> cases = {
      // Extensions and negation.
      {"*.log\n!keep.log\n", "a.log", false, true},
      {"*.log\n!keep.log\n", "dir/b.log", false, true},
      {"*.log\n!keep.log\n", "keep.log", false, false},
      {"*.log\n!keep.log\n", "dir/keep.log", false, false},
      {"*.log\n!keep.log\n", "a.log.txt", false, false},
      {"*.log\n!keep.log\n", ".log", false, true},
      {"*.log\n!important*\n", "important.log", false, false},
      {"*.log\n!important*\n", "other.log", false, true},
      {"debug.log\n!*.log\n", "debug.log", false, false},
      {"*.TXT\n", "a.txt", false, false},
      {"*.TXT\n", "a.TXT", false, true},
      // Folder-only patterns and the parent rule.
      {"build/\n", "build", true, true},
      {"build/\n", "src/build", false, false},
      {"build/\n", "x/build", true, true},
      {"build/\n", "build/out.o", false, true},
      {"build/\n", "builder", true, false},
      {"name\n", "name", false, true},
      {"name\n", "d/name", true, true},
      {"name\n", "d/name/x", false, true},
      {"name\n", "names", false, false},
      {"foo/\n!foo/bar\n", "foo", true, true},
      {"foo/\n!foo/bar\n", "foo/bar", false, true},
      {"foo/*\n!foo/bar\n", "foo", true, false},
      {"foo/*\n!foo/bar\n", "foo/bar", false, false},
      {"foo/*\n!foo/bar\n", "foo/baz", false, true},
      {"*\n!*/\n!*.keep\n", "a.txt", false, true},
      {"*\n!*/\n!*.keep\n", "d", true, false},
      {"*\n!*/\n!*.keep\n", "d/b.keep", false, false},
      {"*\n!*/\n!*.keep\n", "d/c.txt", false, true},
      {"dirs/**/\n", "dirs/a", true, true},
      {"dirs/**/\n", "dirs/a/f", false, true},
      {"dirs/**/\n", "dirs/f", false, false},
      // Anchoring.
      {"/root.txt\nsub/file.txt\n", "root.txt", false, true},
      {"/root.txt\nsub/file.txt\n", "a/root.txt", false, false},
      {"/root.txt\nsub/file.txt\n", "sub/file.txt", false, true},
      {"/root.txt\nsub/file.txt\n", "x/sub/file.txt", false, false},
      {"dir/sub/\n", "dir/sub", true, true},
      {"dir/sub/\n", "other/dir/sub", true, false},
      {"/*.c\n", "a.c", false, true},
      {"/*.c\n", "d/a.c", false, false},
      {"*.o\n!/special.o\n", "special.o", false, false},
      {"*.o\n!/special.o\n", "d/special.o", false, true},
      {"doc/*.txt\n", "doc/a.txt", false, true},
      {"doc/*.txt\n", "doc/x/a.txt", false, false},
      {"doc/*.txt\n", "a/doc/a.txt", false, false},
      {"*/x\n", "d/x", false, true},
      {"*/x\n", "x", false, false},
      {"*/x\n", "d/e/x", false, false},
      {"a/b*/c\n", "a/bx/c", false, true},
      {"a/b*/c\n", "a/b/c", false, true},
      {"a/b*/c\n", "a/bx/y/c", false, false},
      // Double stars.
      {"**/cache\n", "cache", true, true},
      {"**/cache\n", "a/b/cache", true, true},
      {"**/cache\n", "a/cache/x", false, true},
      {"**/cache\n", "cachex", true, false},
      {"logs/**\n", "logs", true, false},
      {"logs/**\n", "logs/a", false, true},
      {"logs/**\n", "logs/x/y", false, true},
      {"a/**/z\n", "a/z", false, true},
      {"a/**/z\n", "a/b/z", false, true},
      {"a/**/z\n", "a/b/c/z", false, true},
      {"a/**/z\n", "b/a/z", false, false},
      {"a/**/z\n", "a/bz", false, false},
      {"**/*.min.js\n", "a.min.js", false, true},
      {"**/*.min.js\n", "x/y/b.min.js", false, true},
      {"**/*.min.js\n", "c.js", false, false},
      {"src/**/*.gen.ts\n", "src/a.gen.ts", false, true},
      {"src/**/*.gen.ts\n", "src/x/y/a.gen.ts", false, true},
      {"src/**/*.gen.ts\n", "lib/a.gen.ts", false, false},
      {"a**b\n", "axxb", false, true},
      {"a**b\n", "ab", false, true},
      {"a**b\n", "a/b", false, false},
      // A "**" right after a whole-path pattern's leading plain text crosses folders in Git.
      {"/a**/x\n", "abc/q/x", false, true},
      {"/a**/x\n", "a/x", false, true},
      {"/a**/x\n", "b/a/x", false, false},
      {"b\n!/a**\n", "a.a/b", false, false},
      {"b\n!/a**\n", "c/b", false, true},
      {"d/e?**/f\n", "d/ex/y/f", false, false},
      {"d/e?**/f\n", "d/ex/f", false, true},
      {"**\n", "x", false, true},
      {"**\n", "d/y", false, true},
      // Single-character wildcards and classes.
      {"?.c\n", "x.c", false, true},
      {"?.c\n", "xy.c", false, false},
      {"?.c\n", "d/x.c", false, true},
      {"a?b\n", "acb", false, true},
      {"a?b\n", "a/b", false, false},
      {"[a-c].txt\n[!x]y.md\n[^q]z.md\n", "b.txt", false, true},
      {"[a-c].txt\n[!x]y.md\n[^q]z.md\n", "d.txt", false, false},
      {"[a-c].txt\n[!x]y.md\n[^q]z.md\n", "ay.md", false, true},
      {"[a-c].txt\n[!x]y.md\n[^q]z.md\n", "xy.md", false, false},
      {"[a-c].txt\n[!x]y.md\n[^q]z.md\n", "az.md", false, true},
      {"[a-c].txt\n[!x]y.md\n[^q]z.md\n", "qz.md", false, false},
      {"[[:digit:]]*.tmp\n", "1a.tmp", false, true},
      {"[[:digit:]]*.tmp\n", "a1.tmp", false, false},
      {"[]x]\n", "]", false, true},
      {"[]x]\n", "x", false, true},
      {"[]x]\n", "y", false, false},
      {"a[bc\n", "a[bc", false, false},
      {"a[bc\n", "ab", false, false},
      // Escapes, comments, spaces and line ends.
      {"\\#hash\n\\!bang\n#comment\n", "#hash", false, true},
      {"\\#hash\n\\!bang\n#comment\n", "!bang", false, true},
      {"\\#hash\n\\!bang\n#comment\n", "#comment", false, false},
      {"\\*star\n", "*star", false, true},
      {"\\*star\n", "xstar", false, false},
      {"trail  \nesc\\ \n", "trail", false, true},
      {"trail  \nesc\\ \n", "trail ", false, false},
      {"trail  \nesc\\ \n", "esc ", false, true},
      {"trail  \nesc\\ \n", "esc", false, false},
      {"  spaced\n", "  spaced", false, true},
      {"  spaced\n", "spaced", false, false},
      {"x\\\n", "x", false, false},
      {"crlf\r\nother\r\n", "crlf", false, true},
      {"crlf\r\nother\r\n", "other", false, true},
      {"!negated-only\n", "negated-only", false, false},
      {"\xEF\xBB\xBF"
       "bom\n",
       "bom", false, true},
  };
  return cases;
}

// Uses match_with_parents because the expectations include the parent rule. With "foo/" and
// "!foo/bar", the path "foo/bar" is expected to be ignored although its own last matching pattern
// is the negation.
TEST(IgnoreRules, MatchesTableOfCases) {
  // Keeps one parsed rule set per distinct text, so each text is parsed once and the same object
  // then answers for several paths. The keys are views into the static table and need no copy.
  std::map<std::string_view, IgnoreRules> compiled;
  for (const IgnoreCase& c : ignore_cases()) {
    auto it = compiled.find(c.rules);
    // IgnoreRules holds a unique_ptr and can only be moved, so the parsed object is moved into the
    // map as a temporary.
    if (it == compiled.end()) it = compiled.emplace(c.rules, IgnoreRules::parse(c.rules)).first;
    // Whitelist and None both become false here, which is all that Git's yes/no answer can be
    // compared with.
    bool ignored = it->second.match_with_parents(c.path, c.is_dir) == IgnoreMatch::Ignore;
    EXPECT_EQ(ignored, c.ignored) << "rules `" << c.rules << "` path `" << c.path << "`"
                                  << (c.is_dir ? " (folder)" : "");
  }
}

// The same table, answered by Git itself: proves the expectations are Git's.
TEST(IgnoreRules, TableAgreesWithGitCheckIgnore) {
  TempDir tmp;
  std::map<std::string_view, std::vector<const IgnoreCase*>> groups;
  // The loop variable must be a reference: the stored address then points at the row in the static
  // table and not at a copy that ends with the iteration.
  for (const IgnoreCase& c : ignore_cases()) groups[c.rules].push_back(&c);
  int group_no = 0;
  for (const auto& [rules, cases] : groups) {
    if (rules.find('\r') != std::string_view::npos) continue;  // files with CR names differ
    // Every rule text gets a fresh repository, so files and rules of one group cannot affect the
    // answers for another.
    auto repo = tmp.path() / ("repo" + std::to_string(group_no++));
    std::filesystem::create_directories(repo);
    auto init = testing::run_git({"-C", repo.string(), "init", "-q"}, tmp.path());
    // The first test makes clear that run_git gave a result at all before its exit code is read.
    ASSERT_TRUE(init && init->exit_code == 0) << "git is required for this test";
    testing::write_file(repo, ".gitignore", rules);
    std::string input;
    for (const IgnoreCase* c : cases) {
      // The paths are sent to Git without a trailing slash, so Git has to see on disk whether each
      // one is a folder. Creating the wrong kind would change the verdict of patterns such as
      // "build/".
      if (c->is_dir) {
        testing::make_dir(repo, c->path);
      } else {
        testing::write_file(repo, c->path);
      }
      input += c->path;
      // With "-z" Git reads NUL-terminated paths. Names with spaces, such as "trail " and "esc ",
      // then arrive unchanged and come back unquoted.
      input += '\0';
    }
    // "-v" prints the deciding pattern and "-n" also reports paths that match nothing, so each
    // path sent gets a record. "--no-index" leaves the index out of the decision.
    auto out = testing::run_git(
        {"-C", repo.string(), "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"},
        tmp.path(), input);
    // "check-ignore" exits with 1 when no path is ignored, which is a normal answer for some
    // groups. Only 128 means a fatal error.
    ASSERT_TRUE(out && out->exit_code != 128);
    // Records of four NUL-terminated fields: source, line, pattern, path.
    std::vector<std::string> fields;
    std::string field;
    // A field is stored when its NUL arrives, so empty fields are kept. A path without a match has
    // three of them, and dropping them would shift every later record.
    for (char ch : out->out) {
      if (ch == '\0') {
        fields.push_back(field);
        field.clear();
      } else {
        field += ch;
      }
    }
    // Guards the loop below, which reads up to fields[i + 3] without a bounds check.
    ASSERT_EQ(fields.size() % 4, 0u);
    std::map<std::string, bool> git_ignored;
    for (std::size_t i = 0; i < fields.size(); i += 4) {
      const std::string& pattern = fields[i + 2];
      // An empty pattern means no match, and a leading "!" means the path was re-included. An
      // escaped one is no negation: Git reports "\!bang" as written, starting with the backslash,
      // so it counts as ignored.
      git_ignored[fields[i + 3]] = !pattern.empty() && pattern.front() != '!';
    }
    for (const IgnoreCase* c : cases) {
      auto it = git_ignored.find(std::string(c->path));
      // Stops the test if Git sent no record for the path, since the next check dereferences the
      // iterator.
      ASSERT_NE(it, git_ignored.end()) << c->path;
      EXPECT_EQ(it->second, c->ignored)
          << "git disagrees: rules `" << rules << "` path `" << c->path << "`";
    }
  }
}

TEST(IgnoreRules, ParsesLinesIntoPatterns) {
  IgnoreRules rules = IgnoreRules::parse(
      "# comment\n"
      "\n"
      "   \n"
      "!/keep/\n"
      "src/gen\n"
      "*.o   \n"
      "bad[\n"
      "end\\\n");
  const auto& p = rules.patterns();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].line, 4u);
  EXPECT_EQ(p[0].text, "!/keep/");
  EXPECT_TRUE(p[0].negated);
  EXPECT_TRUE(p[0].dir_only);
  // The "/" at the start anchors "!/keep/"; the trailing one only sets dir_only.
  EXPECT_TRUE(p[0].anchored);
  EXPECT_EQ(p[1].text, "src/gen");
  EXPECT_TRUE(p[1].anchored);
  EXPECT_FALSE(p[1].dir_only);
  EXPECT_EQ(p[2].text, "*.o");
  EXPECT_FALSE(p[2].anchored);
  ASSERT_EQ(rules.problems().size(), 2u);
  EXPECT_EQ(rules.problems()[0].line, 7u);
  EXPECT_NE(rules.problems()[0].message.find("bad["), std::string::npos);
  EXPECT_EQ(rules.problems()[1].line, 8u);
  // A malformed pattern does not fall back to literal text: "bad[" fails to match even a file with
  // exactly that name.
  EXPECT_EQ(rules.match("bad[", false), IgnoreMatch::None);
}

TEST(IgnoreRules, ReportsDecidingPatternAndFullPathNeed) {
  IgnoreRules rules = IgnoreRules::parse("*.log\nlogs/\n!debug.log\n*.tmp\n");
  // Both "*.log" (index 0) and "!debug.log" (index 2) match the base name, and the later one
  // decides.
  EXPECT_EQ(rules.matching_pattern("a/debug.log", false), 2);
  EXPECT_EQ(rules.matching_pattern("a/x.log", false), 0);
  EXPECT_EQ(rules.matching_pattern("logs", false), -1);  // folder-only pattern, file path
  EXPECT_EQ(rules.matching_pattern("logs", true), 1);
  EXPECT_EQ(rules.match("a/debug.log", false), IgnoreMatch::Whitelist);
  // The slash in "logs/" is a trailing one and does not anchor, so base names are enough for this
  // whole set.
  EXPECT_FALSE(rules.needs_full_path());
  EXPECT_TRUE(IgnoreRules::parse("/top\n").needs_full_path());
  EXPECT_FALSE(IgnoreRules::parse("**/name\n").needs_full_path());
  EXPECT_TRUE(IgnoreRules::parse("").empty());
}

// Many patterns of every kind: the fast paths and the general matcher must pick the same last
// pattern as a plain scan of every pattern would.
TEST(IgnoreRules, FastPathsKeepLastMatchWins) {
  std::string text;
  // Ignoring and negating patterns overlap on purpose, so stopping at an early match gives a wrong
  // index. For "a.txt" both "a*" (index 2) and "!a.*" (index 8) match, and 8 is expected.
  std::vector<std::string> lines = {"*.log", "!a.log",   "a*",     "!*.log", "x/a.log",
                                    "!x/*",  "**/a.log", "a.log/", "!a.*",   "*.log"};
  for (const auto& l : lines) text += l + "\n";
  IgnoreRules rules = IgnoreRules::parse(text);
  const std::vector<std::pair<std::string, bool>> paths = {
      {"a.log", false}, {"a.log", true}, {"x/a.log", false}, {"a.txt", false}, {"b.log", false}};
  for (const auto& [path, is_dir] : paths) {
    // Reference: every pattern alone, last one that matches wins.
    std::ptrdiff_t expected = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      IgnoreRules single = IgnoreRules::parse(lines[i]);
      // A rule set of one line can only answer 0 or -1. Going upwards and overwriting leaves the
      // highest matching index, and the initial -1 equals matching_pattern's own answer for no
      // match.
      if (single.matching_pattern(path, is_dir) == 0) expected = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_EQ(rules.matching_pattern(path, is_dir), expected) << path << (is_dir ? "/" : "");
  }
}

}  // namespace
}  // namespace bv
