/*
 * Exercises the text helpers shared by the drafting code: folding risk notes, cutting and merging
 * lists, deriving step ids and printing whole-file diffs. Three of the four tests are tables of
 * inputs with exact outputs, so a change in wording, order or cut length shows up as a failed row.
 * No state is carried from one test to the next.
 */
#include "desktop/drafting/draft_text.hpp"

#include <gtest/gtest.h>

#include "desktop/drafting/unified_diff.hpp"

namespace bv {
namespace {

using Strings = std::vector<std::string>;

TEST(RiskNormalisation, NotesKeysAndBlanks) {
  const std::string standard(kNoValidationCommandRisk);
  struct Case {
    Strings in;
    Strings out;
  };
  // Notes about a missing validation command fold into the standard sentence at the place of the
  // first one. Other notes are compared without regard to case or closing punctuation, and the
  // first spelling is kept.
  const std::vector<Case> cases{
      {{"No structured validation command was detected.", "Check the README.", "No test command was detected by the scan."},
       {standard, "Check the README."}},
      {{"  Missing tests! ", "missing tests", "Check the README.", "check the readme"}, {"Missing tests!", "Check the README."}},
      {{"No structured validation command was detected; choose an explicit command before feedback fixes are considered "
        "complete."},
       {standard}},
      {{"First", "Validation: no explicit command available", "No test command was detected during the scan."},
       {"First", standard}},
      {{"No structured build command here", "validation explicitcommand detected"}, {standard}},
      {{"No structured thing", "notestcommand without the other word"},
       {"No structured thing", "notestcommand without the other word"}},
      {{"", "  ", "\t"}, {}},
      {{}, {}},
      {{standard, standard}, {standard}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_work_plan_risks(c.in), c.out);
    // A second pass must change nothing, so the standard sentence has to map to itself.
    EXPECT_EQ(normalize_work_plan_risks(normalize_work_plan_risks(c.in)), c.out);
  }
}

TEST(DraftedTexts, CutListsAndMergeCaps) {
  EXPECT_EQ(cut_drafted_texts({" a ", "", "  ", "b", "c", "d"}, 240, 3), (Strings{"a", "b", "c"}));
  // The dots count towards the limit: 237 characters plus 3 make 240.
  EXPECT_EQ(cut_drafted_texts({std::string(250, 'x')}, 240, 8), (Strings{std::string(237, 'x') + "..."}));

  Strings twelve{"", " "};
  for (int i = 1; i <= 10; ++i) twelve.push_back("ai risk " + std::to_string(i));
  // Local entries stay whole however long; the drafted ones are cut and capped.
  const std::string long_local(300, 'L');
  auto risks = merged_risks({long_local, "ai risk 1"}, twelve);
  // The ten usable drafted risks are cut to eight before duplicates are dropped: two local entries
  // plus risks 2 to 8 give nine.
  EXPECT_EQ(risks.size(), 9u);
  EXPECT_EQ(risks[0], long_local);
  EXPECT_EQ(risks.back(), "ai risk 8");

  // Six drafted blockers are kept, and number 2 is already local, so five are added.
  auto blockers = merged_blockers({long_local, "ai risk 2"}, twelve);
  EXPECT_EQ(blockers, (Strings{long_local, "ai risk 2", "ai risk 1", "ai risk 3", "ai risk 4", "ai risk 5", "ai risk 6"}));
}

TEST(DraftedStepIds, KebabCaseOrPosition) {
  struct Case {
    std::string drafted;
    size_t position;
    std::string id;
  };
  // Letters outside ASCII vanish without leaving a dash, while a non-breaking space separates
  // words. Long ids keep 45 characters plus dots, and an id left empty is built from its position.
  const std::vector<Case> cases{
      {"  Update API / Tests!!  ", 1, "update-api-tests"},
      {"step_1__inspect--files", 2, "step-1-inspect-files"},
      {"Schritt \u00dcber \u00c4nderung", 1, "schritt-ber-nderung"},
      {"___", 3, "ai-step-3"},
      {"", 7, "ai-step-7"},
      {" *Update API_Client now!!* ", 1, "update-api-client-now"},
      {std::string(60, 'a'), 1, std::string(45, 'a') + "..."},
      {"tab\there\u00a0nbsp", 1, "tab-here-nbsp"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_step_id(c.drafted, c.position), c.id) << c.drafted;
}

TEST(WholeFileDiff, CreateModifyDeleteAndEndings) {
  struct Case {
    std::string name;
    std::optional<std::string> old_text, new_text;
    std::string diff;
  };
  // An absent side becomes /dev/null, but an existing empty file keeps its path with the range
  // 0,0. A count of one is left out of the range.
  const std::vector<Case> cases{
      {"create", std::nullopt, "x\ny\n", "--- /dev/null\n+++ b/src/a.ts\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"no final newline on the old side", "old", "new\n",
       "--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n"},
      {"delete with CRLF", "a\r\nb\r\n", std::nullopt, "--- a/src/a.ts\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\r\n-b\r\n"},
      {"empty existing file", "", "z", "--- a/src/a.ts\n+++ b/src/a.ts\n@@ -0,0 +1 @@\n+z\n\\ No newline at end of file\n"},
      {"blank line inside", "a\n\nb", "a\n",
       "--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1,3 +1 @@\n-a\n-\n-b\n\\ No newline at end of file\n+a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_file_unified_diff("src/a.ts", c.old_text, c.new_text), c.diff) << c.name;
}

}  // namespace
}  // namespace bv
