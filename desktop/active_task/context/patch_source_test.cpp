// The patch source context: priorities, reading order and positions, new files, byte limits and
// links, and the workspace look-up.
#include "desktop/active_task/context/patch_source.hpp"

#include <gtest/gtest.h>

#include "desktop/shell/app_state.hpp"
#include "tests/support/pipeline_fixtures.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// With the defaults a proposal matches no special rule and gets priority 1, so a test states only
// what it wants to differ.
ActiveTaskImplementationFileProposal proposal(std::string path, std::string intent = "Change it.",
                                              std::vector<std::string> changes = {}, bool new_file = false) {
  return {.path = std::move(path),
          .intent = std::move(intent),
          .expected_changes = std::move(changes),
          .risk = ActionRisk::low,
          .new_file = new_file};
}

std::vector<std::string> paths(const PatchSourceContext& c) {
  std::vector<std::string> out;
  for (const auto& f : c.files) out.push_back(f.path);
  return out;
}

TEST(PatchSourcePriority, RulesApplyInTheirOrder) {
  struct Case {
    ActiveTaskImplementationFileProposal proposal;
    unsigned priority;
  };
  // Several cases satisfy more than one rule and so fix the order. A new file wins over its
  // shared-component name and its "Avoid modifying." wording, giving 0, and the shared-component
  // ending wins over the same wording, giving 2. The mixed-case entries show that path and text
  // are both lowered before matching.
  const std::vector<Case> cases = {
      {proposal("src/Button.tsx", "Avoid modifying.", {}, true), 0},
      {proposal("src/ui/Input.TSX", "Avoid modifying."), 2},
      {proposal("src\\ui\\button.tsx"), 2},
      {proposal("button.tsx"), 1},  // no folder before it
      {proposal("a.ts", "Use this file only as a REFERENCE."), 4},
      {proposal("a.ts", "Read it.", {"No functional changes are expected"}), 4},
      {proposal("a.ts", "Read it.", {"Potentially rename the helper"}), 3},
      {proposal("a.ts", "Inspect the types, then decide."), 3},
      {proposal("a.ts", "Add the handler.", {"Return early unless signed in."}), 3},
      {proposal("a.ts", "Add the handler.", {"Wire the form."}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposal.path + " / " + c.proposal.intent);
    EXPECT_EQ(patch_source_target_priority(c.proposal), c.priority);
  }
}

class PatchSourceTest : public ::testing::Test {
 protected:
  test::TempDataDir home;
  test::TempDir dir;
  test::TempDir outside;
  // The root is canonical for the same reason the reader requires it: resolved file paths are
  // compared with it part by part.
  fs::path root = fs::canonical(dir.path());

  void file(const std::string& rel, std::string text) { test::write_file(root / rel, text); }
};

TEST_F(PatchSourceTest, ReadsSixPositionsByPriorityWithNewFilesFirst) {
  std::vector<ActiveTaskImplementationFileProposal> proposals;
  for (int i = 0; i < 7; ++i) {
    file("f" + std::to_string(i) + ".ts", "line\n");
    proposals.push_back(proposal("f" + std::to_string(i) + ".ts"));
  }
  // Inserted between f1.ts and f2.ts, the unsafe path has priority 1 like its neighbours, and the
  // stable sort leaves it there.
  proposals.insert(proposals.begin() + 2, proposal("../escape.ts"));
  // Appended last but new, so it sorts first. The order becomes src/new.ts, f0, f1, ../escape.ts,
  // f2, f3, with f4, f5 and f6 beyond the six positions.
  proposals.push_back(proposal("src/new.ts", "Create it.", {}, true));
  auto c = read_patch_source_context(root, proposals);
  // The new file leads; the unsafe path keeps its position (third after sorting), so only four
  // of the seven plain files are read.
  EXPECT_EQ(paths(c), (std::vector<std::string>{"src/new.ts", "f0.ts", "f1.ts", "f2.ts", "f3.ts"}));
  // A new file that is absent is a regular entry, not a skipped one, so the draft still learns its
  // path and intent.
  EXPECT_FALSE(c.files[0].exists);
  EXPECT_EQ(c.files[0].content, "");
  EXPECT_EQ(c.files[1].line_count, 1u);
  EXPECT_EQ(c.files[1].language, "TypeScript");
  EXPECT_EQ(c.files[1].proposal_intent, "Change it.");
  // One unsafe path and three files past the last position, listed in sorted order.
  ASSERT_EQ(c.skipped.size(), 4u);
  EXPECT_EQ(c.skipped[0].path, "../escape.ts");
  EXPECT_EQ(c.skipped[0].reason, "Path is not a safe relative workspace path.");
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(c.skipped[i].reason, "Deprioritized to keep the patch preview prompt focused.") << c.skipped[i].path;
  EXPECT_EQ(c.max_files, 6u);
  EXPECT_EQ(c.max_bytes_per_file, 40960u);
  EXPECT_EQ(c.max_total_bytes, 163840u);
}

TEST_F(PatchSourceTest, ReferenceOnlyAndTentativeFilesComeLastAndRepeatsReadOnce) {
  file("ref.ts", "r\n");
  file("maybe.ts", "m\n");
  file("plain.ts", "p\n");
  // Given in reverse of the expected order: the priorities are 4, 3, 1 and 1. "./plain.ts"
  // normalises to a path already read and leaves no entry in either list.
  auto c = read_patch_source_context(root, {proposal("ref.ts", "Use this file only as a reference."),
                                            proposal("maybe.ts", "x", {"Potentially tidy it"}),
                                            proposal("plain.ts"), proposal("./plain.ts")});
  EXPECT_EQ(paths(c), (std::vector<std::string>{"plain.ts", "maybe.ts", "ref.ts"}));
  EXPECT_TRUE(c.skipped.empty());
}

TEST_F(PatchSourceTest, ByteLimitsAtTheirEdges) {
  // Four files at the per-file limit fill the total exactly: 4 × 40960 = 163840. "over" comes
  // first but is refused by its size and adds nothing, so all four fit, and "one" would then make
  // 163841. The six proposals share priority 1 and just fill the six positions.
  for (int i = 0; i < 4; ++i) file("full" + std::to_string(i), std::string(40960, 'x'));
  file("over", std::string(40961, 'x'));
  file("one", "x");
  auto c = read_patch_source_context(root, {proposal("over"), proposal("full0"), proposal("full1"), proposal("full2"),
                                            proposal("full3"), proposal("one")});
  EXPECT_EQ(paths(c), (std::vector<std::string>{"full0", "full1", "full2", "full3"}));
  ASSERT_EQ(c.skipped.size(), 2u);
  EXPECT_EQ(c.skipped[0].reason, "File is larger than the patch context per-file limit of 40960 bytes.");
  EXPECT_EQ(c.skipped[1].reason, "Reading this file would exceed the patch context total limit of 163840 bytes.");
}

TEST_F(PatchSourceTest, LinksNewFilesAndMissingFiles) {
  test::write_file(outside.path() / "secret", "s\n");
  fs::create_symlink(outside.path() / "secret", root / "out");
  file("in.ts", "i\n");
  fs::create_symlink(root / "in.ts", root / "alias.ts");
  file("exists-new.ts", "already\n");
  // Sorting moves the new file to the front and leaves the other three in the given order, so the
  // skipped list starts with "out" and then "gone.ts".
  auto c = read_patch_source_context(root, {proposal("out"), proposal("alias.ts"), proposal("gone.ts"),
                                            proposal("exists-new.ts", "Create it.", {}, true)});
  EXPECT_EQ(paths(c), (std::vector<std::string>{"exists-new.ts", "alias.ts"}));
  // A proposal marked as new whose file is already there is read like any other, so its present
  // text is not hidden from the draft.
  EXPECT_TRUE(c.files[0].exists);
  EXPECT_EQ(c.files[0].content, "already\n");
  // The entry keeps the proposed name alias.ts, while the content comes from the link's target
  // inside the workspace.
  EXPECT_EQ(c.files[1].content, "i\n");
  ASSERT_EQ(c.skipped.size(), 2u);
  EXPECT_EQ(c.skipped[0].reason, "Path resolves outside the linked workspace.");
  EXPECT_EQ(c.skipped[1].reason, "File was not found.");
}

TEST_F(PatchSourceTest, ResolvesTheWorkspaceFromTheRegistry) {
  AppState state;
  EXPECT_EQ(read_patch_source_context_for_files("ws-none", {}, state).error(), "workspace 'ws-none' is not open");
  // The folder is put straight into the registry, so the look-up is tested without opening a
  // workspace through a command.
  state.workspace_registry->value.roots["ws-1"] = root.string();
  file("a.ts", "a\n");
  // The padded id must be trimmed before the look-up, or it would not find "ws-1".
  auto c = read_patch_source_context_for_files(" ws-1 ", {proposal("a.ts")}, state);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(paths(*c), std::vector<std::string>{"a.ts"});
}

}  // namespace
}  // namespace bv
