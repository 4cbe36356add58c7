// The file context pack: per-target reasons, byte limits at their edges, links, summaries, and
// the command with its plan checks and its stored pack.
#include "desktop/active_task/context/file_context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/active_task/context/workspace_files.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// The fixture writes one small workspace holding a file for each outcome a target can have, plus a
// second directory outside it for the escaping link. The tests add further files when they need
// them.
class FileContextPackTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::TempDir outside;
  // The root has to be canonical because a target is resolved through its links and then compared
  // with the root part by part. A temporary directory that is itself reached through a link would
  // otherwise put its own files outside. It is declared after `dir`, whose path it needs.
  fs::path root = fs::canonical(dir.path());

  void SetUp() override {
    // The pair straddles the per-file limit: 24576 bytes is still read, since only a larger size
    // is refused, and 24577 is not.
    test::write_file(root / "exact.txt", std::string(kFileContextMaxBytesPerFile, 'a'));
    test::write_file(root / "over.txt", std::string(kFileContextMaxBytesPerFile + 1, 'a'));
    // The explicit length 5 keeps the zero byte and what follows it. Built from the literal alone,
    // the string would end after "ab" and the file would pass as text.
    test::write_file(root / "binary.dat", std::string("ab\0cd", 5));
    // Byte 0xE9 opens a three-byte UTF-8 sequence, but a newline follows it, so the text is
    // invalid without holding a zero byte. That separates this case from the binary one.
    test::write_file(root / "latin1.txt", "caf\xe9\n");
    test::write_file(root / "src/app.ts", "import x from 'y';\n");
    fs::create_directories(root / "folder");
    test::write_file(outside.path() / "secret.txt", "secret\n");
    // Two links differ only in where they lead: this one resolves outside the root and is refused,
    // the next resolves inside and is read like a plain file.
    fs::create_symlink(outside.path() / "secret.txt", root / "link-out.txt");
    fs::create_symlink(root / "src/app.ts", root / "link-in.ts");
  }

  // Builds a pack without storing it. A failed build is recorded as a test failure and yields an
  // empty pack, so the caller's size assertions stop the test instead of dereferencing an error.
  ActiveTaskFileContextPack pack(std::vector<ActiveTaskWorkPlanFileTarget> targets) {
    auto built = build_active_task_file_context_pack(root, targets, "user-1", "PVTI_7", "ws-1", "Acme/Widget", 7);
    EXPECT_TRUE(built) << built.error();
    return built ? *built : ActiveTaskFileContextPack{};
  }
};

TEST_F(FileContextPackTest, EachTargetIsReadOrSkippedWithItsReason) {
  struct Case {
    std::string target;
    std::string skipped_path;  // empty when the file is read
    std::string reason;
  };
  // An unsafe path has no normalised form, so it is listed as given but trimmed: "  ../up.txt "
  // appears as "../up.txt".
  const std::vector<Case> cases = {
      {"exact.txt", "", ""},
      {"link-in.ts", "", ""},
      {"over.txt", "over.txt", "File is larger than the per-file read limit of 24576 bytes."},
      {"binary.dat", "binary.dat", "Binary file skipped."},
      {"latin1.txt", "latin1.txt", "File is not valid UTF-8 text."},
      {"folder", "folder", "Path is not a file."},
      {"missing.txt", "missing.txt", "File was not found."},
      {"link-out.txt", "link-out.txt", "Path resolves outside the linked workspace."},
      {"  ../up.txt ", "../up.txt", "Path is not a safe relative workspace path."},
      {"/etc/passwd", "/etc/passwd", "Path is not a safe relative workspace path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // One target per pack means the outcome is exactly one entry, in either `files` or `skipped`.
    // The target's own reason is left empty, which is why a file that is read carries the default
    // sentence.
    auto p = pack({{c.target, ""}});
    if (c.reason.empty()) {
      ASSERT_EQ(p.files.size(), 1u);
      EXPECT_TRUE(p.skipped.empty());
      EXPECT_EQ(p.files[0].reason, "Likely file target from the work plan.");
    } else {
      EXPECT_TRUE(p.files.empty());
      ASSERT_EQ(p.skipped.size(), 1u);
      EXPECT_EQ(p.skipped[0].path, c.skipped_path);
      EXPECT_EQ(p.skipped[0].reason, c.reason);
    }
  }
}

TEST_F(FileContextPackTest, TotalLimitCountsOnlyFilesRead) {
  // Each of these files is a quarter of the total limit: 4 × 24576 = 98304. The running sum goes
  // 24576, 49152, 73728, stays there for over.txt, then reaches 98304 with full3. "one-byte" would
  // make it 98305, while "empty" leaves it unchanged.
  for (int i = 0; i < 4; ++i) test::write_file(root / ("full" + std::to_string(i)), std::string(24576, 'x'));
  test::write_file(root / "one-byte", "x");
  test::write_file(root / "empty", "");
  // Three full files, one skipped for its own size (adding nothing), the fourth full file fills
  // the total exactly; then one byte more is too much, yet an empty file still fits.
  auto p = pack({{"full0", ""}, {"full1", ""}, {"full2", ""}, {"over.txt", ""}, {"full3", ""}, {"one-byte", ""},
                 {"empty", ""}});
  ASSERT_EQ(p.files.size(), 5u);
  // Index 3 is the fourth file read, not the fourth target, because over.txt went to the other
  // list.
  EXPECT_EQ(p.files[3].path, "full3");
  EXPECT_EQ(p.files[4].path, "empty");
  EXPECT_EQ(p.files[4].line_count, 0u);
  ASSERT_EQ(p.skipped.size(), 2u);
  EXPECT_EQ(p.skipped[1].path, "one-byte");
  EXPECT_EQ(p.skipped[1].reason, "Reading this file would exceed the total context limit of 98304 bytes.");
}

TEST_F(FileContextPackTest, OnlyTheFirstEightTargetsCountAndRepeatsLeaveNoTrace) {
  // The first three targets normalise to the same path, and only the first of them leaves an
  // entry. Each still uses up one of the eight places, as does the unsafe fourth.
  std::vector<ActiveTaskWorkPlanFileTarget> targets = {{"src/app.ts", "  Holds the app.  "}, {"./src/app.ts", ""},
                                                       {" src/app.ts ", ""}, {"../x", ""}};
  // With four places gone, missing0 to missing3 fill the rest. The later four appear in neither
  // list, so a caller can't learn of them from the pack.
  for (int i = 0; i < 8; ++i) targets.push_back({"missing" + std::to_string(i), ""});
  auto p = pack(targets);
  ASSERT_EQ(p.files.size(), 1u);
  // The reason comes from the first mention, trimmed; the later repeats with empty reasons do not
  // replace it.
  EXPECT_EQ(p.files[0].reason, "Holds the app.");
  ASSERT_EQ(p.skipped.size(), 5u);  // "../x" and missing0..missing3
  EXPECT_EQ(p.skipped.back().path, "missing3");
  EXPECT_EQ(p.limits, (ActiveTaskFileContextLimits{8, 24576, 98304}));
  // The id is derived from the user, project item and workspace alone, so reading the same task
  // again gives the same id whatever files are targeted.
  EXPECT_EQ(p.id, "active-task-file-context-" + fnv1a64_hex("user-1:PVTI_7:ws-1"));
}

TEST(FileContextSummary, SummarisesManifestsMarkdownAndSource) {
  struct Case {
    std::string path, text, summary;
    std::vector<std::string> signals;
  };
  // Script names come out sorted, not in file order. A manifest that does not parse falls through
  // to the plain JSON wording, and an extension without a label is called "Text file". Signals are
  // trimmed and joined with "; ", so a line that keeps its own semicolon shows ";;" in the
  // summary. The `let` line counts as non-empty but is no signal.
  const std::vector<Case> cases = {
      {"web/package.json",
       R"({"name":"web","scripts":{"test":"t","build":"b","dev":"d"},"dependencies":{"a":"1","b":"1","c":"1"}})",
       "package.json for web. scripts: build, dev, test; 3 dependencies.",
       {"scripts: build, dev, test", "3 dependencies"}},
      {"package.json", R"({"devDependencies":{"a":"1"}})", "package.json for unnamed package. 1 dev dependencies.",
       {"1 dev dependencies"}},
      {"package.json", "{}", "package.json for unnamed package with no scripts or dependencies detected.", {}},
      {"package.json", "{ not json", "JSON file with 1 non-empty lines. No high-signal declarations were found in the "
                                     "bounded pass.", {}},
      {"README.MD", "# Title\ntext\n  ## Usage  \n", "Markdown file with headings: # Title; ## Usage.",
       {"# Title", "## Usage"}},
      {"notes.md", "a\n\n b\n", "Markdown file with 2 non-empty lines and no headings in the bounded pass.", {}},
      {"src/app.ts", "import a from 'a';\nconst x = 1;\nlet y = 2;\n  export function f() {}\n",
       "TypeScript file with 4 non-empty lines. Notable signals: import a from 'a';; const x = 1;; export function f() "
       "{}.",
       {"import a from 'a';", "const x = 1;", "export function f() {}"}},
      {"page.htm", "", "Text file with 0 non-empty lines. No high-signal declarations were found in the bounded pass.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + ": " + c.text);
    ContextFileSummary s = summarize_context_file(c.path, c.text);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.signals, c.signals);
  }
}

TEST(FileContextSummary, SignalScansStopAtTheirCaps) {
  std::string source, markdown;
  // Twelve candidates exceed both caps, ten for source lines and eight for headings. Every source
  // line is over 200 characters, so each signal is also cut to 160.
  for (int i = 0; i < 12; ++i) {
    source += "const v" + std::to_string(i) + " = " + std::string(200, 'x') + ";\n";
    markdown += "# Heading " + std::to_string(i) + "\n";
  }
  ContextFileSummary s = summarize_context_file("a.js", source);
  ASSERT_EQ(s.signals.size(), 10u);
  EXPECT_EQ(char_count(s.signals[0]), 160u);
  // Ten signals of 160 characters overflow the summary, and the closing "..." is counted within
  // the 500.
  EXPECT_EQ(char_count(s.summary), 500u);
  EXPECT_TRUE(s.summary.ends_with("..."));
  EXPECT_EQ(summarize_context_file("a.md", markdown).signals.size(), 8u);
}

TEST(FileContextText, LinesAndLanguageLabels) {
  // A final newline ends the last line and does not open another, so three breaks give three
  // lines; the blank one is dropped only by the second count.
  EXPECT_EQ(text_line_count("a\n\nb\n"), 3u);
  EXPECT_EQ(non_empty_line_count("a\n\nb\n"), 2u);
  EXPECT_EQ(text_line_count("a\r\nb"), 2u);
  EXPECT_EQ(text_line_count(""), 0u);
  // Endings are matched without regard to case, and ".htm" has no label although ".html" has one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> labels = {
      {"a.TSX", "TypeScript React"}, {"a.ts", "TypeScript"}, {"a.jsx", "JavaScript React"}, {"a.cjs", "JavaScript"},
      {"a.rs", "Rust"},              {"a.cs", "C#"},         {"a.json", "JSON"},             {"a.mdx", "Markdown"},
      {"a.css", "CSS"},              {"a.html", "HTML"},     {"a.htm", std::nullopt},        {"a.yaml", "YAML"},
      {"a.toml", "TOML"},            {"Makefile", std::nullopt},
  };
  for (const auto& [path, label] : labels) EXPECT_EQ(language_label_for_path(path), label) << path;
}

TEST(FileContextMatch, PackMatchesOnlyItsTaskAndWorkspace) {
  WorkspaceScanResult scan;
  // The stray spaces here and in the pack's ids must not prevent a match, since ids are compared
  // trimmed.
  scan.workspace_id = " ws-1 ";
  ActiveTaskFileContextPack base;
  base.user_id = " user-1";
  base.project_item_id = "PVTI_7 ";
  base.workspace_id = "ws-1";
  base.repository_full_name = "Acme/Widget";
  base.issue_number = 7;
  EXPECT_TRUE(matching_active_task_file_context_pack(base, task(), scan));
  EXPECT_FALSE(matching_active_task_file_context_pack(std::nullopt, task(), scan));
  // Each change spoils a single field of a fresh copy, so every comparison is shown to matter by
  // itself. The lower-case repository name shows that case counts.
  std::vector<std::function<void(ActiveTaskFileContextPack&)>> changes = {
      [](auto& p) { p.user_id = "user-2"; },          [](auto& p) { p.project_item_id = "PVTI_8"; },
      [](auto& p) { p.workspace_id = "ws-2"; },       [](auto& p) { p.repository_full_name = "acme/widget"; },
      [](auto& p) { p.issue_number = 8; },
  };
  for (const auto& change : changes) {
    ActiveTaskFileContextPack p = base;
    change(p);
    EXPECT_FALSE(matching_active_task_file_context_pack(p, task(), scan));
  }
}

// These tests go through the command with JSON arguments, so decoding, workspace look-up and
// storage take part. Members are built in order, which puts the temporary home in place before the
// invoker.
class FileContextCommandTest : public ::testing::Test {
 protected:
  test::TempHome home;
  test::TempDir dir;
  test::Invoker inv;
  std::string ws;

  void SetUp() override {
    test::write_file(dir.path() / "src/app.ts", "export const app = 1;\n");
    ws = open_workspace(inv, dir.path());
  }
  J read(const ActiveTaskWorkPlan& plan, std::string workspace) {
    return inv.call("github_active_task_file_context_read",
                    {{"activeTask", to_j(task())}, {"workspaceId", workspace}, {"plan", to_j(plan)}});
  }
};

TEST_F(FileContextCommandTest, StoresOnePackPerTaskAndWorkspace) {
  auto plan = work_plan(ws, {{"src/app.ts", "The app."}});
  // The padded id is accepted and comes back trimmed.
  J first = ok_of(read(plan, " " + ws + " "));
  EXPECT_EQ(first["workspaceId"], ws);
  EXPECT_EQ(first["files"][0]["summary"],
            "TypeScript file with 1 non-empty lines. Notable signals: export const app = 1;.");
  // The second read has the same user, item and workspace, so it replaces the stored pack; the
  // list stays at one.
  ok_of(read(plan, ws));
  auto stored = read_active_task_file_context_packs();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(to_j((*stored)[0])["files"], first["files"]);
}

TEST_F(FileContextCommandTest, RefusesAPlanOfAnotherWorkspaceOrIssueAndStoresNothing) {
  auto other_workspace = work_plan("ws-other", {});
  EXPECT_EQ(error_of(read(other_workspace, ws)), "work plan does not match the active task workspace");
  auto other_issue = work_plan(ws, {});
  other_issue.issue_number = 8;
  EXPECT_EQ(error_of(read(other_issue, ws)), "work plan does not match the active GitHub issue");
  // Here plan and argument name the same workspace, so the plan check passes and the look-up is
  // what fails.
  EXPECT_EQ(error_of(read(work_plan("ws-missing", {}), "ws-missing")), "workspace 'ws-missing' is not open");
  // The file is created by the first store, so its absence shows that none of the three refusals
  // got that far.
  EXPECT_FALSE(fs::exists(home.data_dir() / "github-active-task-file-context-packs.json"));
  J malformed = inv.call("github_active_task_file_context_read",
                         {{"activeTask", to_j(task())}, {"workspaceId", ws}, {"plan", "not a plan"}});
  // A string in place of the plan fails while arguments are decoded. Only the prefix is compared,
  // leaving the decoder's own wording free.
  EXPECT_TRUE(error_of(malformed).starts_with("invalid args `plan` for command `github_active_task_file_context_read`: "));
}

}  // namespace
}  // namespace bv
