/*
 * Checks a patch preview from its local draft through the choice of diffs and the prompt to the
 * merge of the AI answer. Small helpers build a proposal and a source context in memory. A local
 * preview is drafted from these two, and the merge and the prompt then take all three together.
 * The AI's answers are hand-built drafts, and the tests share no state. Many expectations are
 * exact texts, so a reworded message or a moved limit fails here.
 */
#include "desktop/drafting/patch_preview.hpp"

#include <gtest/gtest.h>

#include "desktop/drafting/draft_text.hpp"

namespace bv {
namespace {

using Strings = std::vector<std::string>;
using Type = ActiveTaskPatchChangeType;

// With `exists` false the entry is listed in the context but stands for a file that is not on
// disk, which modify and delete must treat as nothing to change.
PatchSourceFile source(std::string path, std::string content, bool exists = true) {
  PatchSourceFile f;
  f.path = std::move(path);
  f.exists = exists;
  f.content = std::move(content);
  return f;
}

// The path inside the draft is fixed at src/a.ts, even for cases that look up another file. Such a
// case therefore also shows that the separate path argument selects the source file, not this
// field.
AiPatchFileChangeDraft change(std::string diff, std::optional<std::string> content) {
  AiPatchFileChangeDraft c;
  c.path = "src/a.ts";
  c.unified_diff = std::move(diff);
  c.new_content = std::move(content);
  return c;
}

TEST(AiPatchDiff, ChoiceByChangeTypeAndContent) {
  const std::vector<PatchSourceFile> files{source("src/a.ts", "old\n"), source("src/new.ts", "", false)};
  // The AI diff ends in a blank context line, a space and a newline, which the generated diff
  // below lacks. That tells the two apart in the table, and it fails if trailing blanks are ever
  // trimmed, since that would cut a line the hunk may need.
  const std::string ai = "--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n-old\n+new\n \n";
  const std::string replace = "--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n-old\n+new\n";
  struct Case {
    std::string name;
    Type type;
    AiPatchFileChangeDraft change;
    std::optional<std::string> diff;
    std::string path = "src/a.ts";
  };
  // Non-empty new content makes modify and create ignore the AI diff and generate one from the
  // text read. Empty content counts as none and falls back to the AI diff. Delete works the other
  // way round: a drafted diff wins, and a generated one uses the file's old text, never the
  // drafted content. In hunk headers a count of 1 is left out, so a two-line create gives `+1,2`
  // and deleting one line gives `-1 +0,0`.
  const std::vector<Case> cases{
      {"no content: the AI diff without leading blanks, ending kept", Type::modify, change("\n  " + ai, std::nullopt), ai},
      {"no content, blank diff", Type::create, change(" \n ", std::nullopt), std::nullopt},
      {"modify, empty content", Type::modify, change(ai, ""), ai},
      {"modify, new content: generated", Type::modify, change("ignored", "new\n"), replace},
      {"modify, same content", Type::modify, change(ai, "old\n"), std::nullopt},
      {"modify of a file not read", Type::modify, change(ai, "x"), std::nullopt, "src/other.ts"},
      {"modify of a file that does not exist", Type::modify, change(ai, "x"), std::nullopt, "src/new.ts"},
      {"create with content: generated", Type::create, change("ignored", "x\ny\n"),
       "--- /dev/null\n+++ b/src/a.ts\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"create, empty content", Type::create, change(ai, ""), ai},
      {"delete with a diff", Type::delete_, change(ai, ""), ai},
      {"delete without a diff: generated", Type::delete_, change("", "anything"),
       "--- a/src/a.ts\n+++ /dev/null\n@@ -1 +0,0 @@\n-old\n"},
      {"delete of a missing file", Type::delete_, change("", ""), std::nullopt, "src/new.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_patch_unified_diff(c.change, c.path, c.type, files), c.diff) << c.name;

  // The limit includes the dots: 400000 characters come down to 393213 of the text plus "...",
  // which is 393216.
  const auto long_diff = ai_patch_unified_diff(change(std::string(400000, 'd'), std::nullopt), "src/a.ts", Type::modify, files);
  EXPECT_EQ(long_diff->size(), kMaxPatchDiffChars);
  EXPECT_TRUE(long_diff->ends_with("ddd..."));
}

// Filled by position, so the order must follow the record's fields: path, intent, expected
// changes, risk, new-file flag. The high risk differs from the medium expected after a merge, so a
// risk copied from the proposal would show.
ActiveTaskImplementationFileProposal file(std::string path, bool new_file = false, std::string intent = "Change it.") {
  return {std::move(path), std::move(intent), {"Edit"}, ActionRisk::high, new_file};
}

// A valid proposal without files; each test adds those it needs. Its ids are filled in because a
// blank user id makes the draft fail.
ActiveTaskImplementationProposal proposal() {
  ActiveTaskImplementationProposal p;
  p.id = "active-task-implementation-1";
  p.user_id = "u1";
  p.project_item_id = "PVTI_1";
  p.workspace_id = "ws-1";
  p.repository_full_name = "acme/widget";
  p.issue_number = 42;
  p.branch_name = "feature/login";
  p.risks = {"Proposal risk"};
  p.validation_commands = {{"Test", "pnpm test", ProjectCommandKind::test, "package.json"}};
  p.blockers = {"Proposal blocker"};
  return p;
}

TEST(PatchTargets, NewFilesAndReadFilesBelowReferenceOnly) {
  auto p = proposal();
  // Two entries drop out for different reasons: unread.ts has no source in the context, and ref.ts
  // was read but its intent makes it reference only. new.ts stays without a source. That leaves
  // seven candidates for six places, so f.ts, the last in proposal order, is cut.
  p.files = {file("a.ts"),         file("unread.ts"), file("ref.ts", false, "Use this file only as a reference."),
             file("new.ts", true), file("b.ts"),      file("c.ts"),
             file("d.ts"),         file("e.ts"),      file("f.ts")};
  PatchSourceContext ctx;
  for (auto path : {"a.ts", "ref.ts", "b.ts", "c.ts", "d.ts", "e.ts", "f.ts"}) ctx.files.push_back(source(path, "x"));
  Strings paths;
  for (const auto* t : patch_targets(p, ctx)) paths.push_back(t->path);
  EXPECT_EQ(paths, (Strings{"a.ts", "new.ts", "b.ts", "c.ts", "d.ts", "e.ts"}));
  // A file that is no target can still be described for the prompt, where `referenceOnly` marks
  // it.
  const auto entry = patch_target_prompt_entry(p.files[2], ctx);
  EXPECT_EQ(entry.dump(),
            R"({"expectedChanges":["Edit"],"includedInSourceContext":true,"intent":"Use this file only as a reference.","newFile":false,"path":"ref.ts","referenceOnly":true,"risk":"high"})");
  // With nothing read, only the new file is left, as it has no old text to need.
  PatchSourceContext none;
  paths.clear();
  for (const auto* t : patch_targets(p, none)) paths.push_back(t->path);
  EXPECT_EQ(paths, (Strings{"new.ts"}));
}

TEST(LocalPatchPreview, BothVariants) {
  // No file was read and one was skipped. The draft still succeeds and reports both facts as a
  // blocker and a risk instead of returning an error.
  PatchSourceContext empty;
  empty.skipped = {{"big.ts", "File is larger than the patch context per-file limit of 40960 bytes."}};
  auto p = proposal();
  auto preview = draft_active_task_patch_preview(p, "ws-1-implementation-x", empty);
  ASSERT_TRUE(preview) << preview.error();
  // The prefix is 26 characters long, so this checks the prefix and leaves the rest of the id
  // open.
  EXPECT_EQ(preview->id, "active-task-patch-preview-" + preview->id.substr(26));
  EXPECT_EQ(preview->summary, "Patch preview for implementation proposal on feature/login.");
  EXPECT_EQ(preview->implementation_proposal_id, p.id);
  EXPECT_EQ(preview->implementation_action_id, "ws-1-implementation-x");
  EXPECT_EQ(preview->risks, (Strings{"Proposal risk",
                                     "big.ts was not included in the patch prompt: File is larger than the patch context "
                                     "per-file limit of 40960 bytes."}));
  // The proposal's own blocker is not carried over, whereas its risk is. The feedback fix below
  // does keep its blockers.
  EXPECT_EQ(preview->blockers, (Strings{"No readable source files were available for patch preview generation."}));
  EXPECT_TRUE(preview->files.empty());

  ActiveTaskFeedbackFixProposal fix;
  fix.id = "active-task-feedback-fix-1";
  fix.user_id = "u1";
  fix.project_item_id = "PVTI_1";
  fix.workspace_id = "ws-1";
  fix.pull_request_number = 17;
  fix.branch_name = "fix/login";
  // The second entry already holds the message for a fix without readable files, so the preview's
  // list equals this one only if that message is not added twice.
  fix.blockers = {"Fix blocker", "No readable source files were available for feedback fix patch preview generation."};
  auto fix_preview = draft_active_task_feedback_fix_patch_preview(fix, "ws-1-feedback-fix-y", empty);
  ASSERT_TRUE(fix_preview);
  EXPECT_TRUE(fix_preview->id.starts_with("active-task-feedback-fix-patch-preview-"));
  EXPECT_EQ(fix_preview->summary, "Feedback fix patch preview for PR #17 on fix/login.");
  EXPECT_EQ(fix_preview->blockers, fix.blockers);
  EXPECT_EQ(fix_preview->risks[0], "big.ts was not included in the feedback patch prompt: File is larger than the patch "
                                   "context per-file limit of 40960 bytes.");

  // A single space counts as blank, so testing for an empty string alone would not be enough.
  p.user_id = " ";
  EXPECT_EQ(draft_active_task_patch_preview(p, "x", empty).error(), "user id is required for active task patch previews");
}

TEST(MergePatchPreview, AcceptedChangesAndCaps) {
  auto p = proposal();
  PatchSourceContext ctx;
  // Seven read files and one new file give eight candidates, of which the target limit of six
  // keeps f0.ts to f5.ts.
  for (int i = 0; i < 7; ++i) {
    const std::string path = "f" + std::to_string(i) + ".ts";
    p.files.push_back(file(path));
    ctx.files.push_back(source(path, "old\n"));
  }
  p.files.push_back(file("src/new.ts", true));
  auto local = *draft_active_task_patch_preview(p, "act", ctx);
  auto diff_for = [](std::string path) { return "--- a/" + path + "\n+++ b/" + path + "\n@@ -1 +1 @@\n-old\n+new\n"; };
  AiPatchPreviewDraft draft;
  draft.summary = "  ";
  // Content, summary, risk and change type stay at their defaults, so the diff text alone decides
  // here, and the merge has to supply the fallback summary.
  auto add = [&](std::string path, std::string diff) {
    AiPatchFileChangeDraft c;
    c.path = std::move(path);
    c.unified_diff = std::move(diff);
    draft.files.push_back(c);
  };
  add("../f0.ts", diff_for("f0.ts"));              // unsafe path
  add("outside.ts", diff_for("outside.ts"));       // not a target
  add("f0.ts", "--- a/f0.ts\n+++ b/f0.ts\n-x\n");  // no hunk
  add("f0.ts", diff_for("other.ts"));              // never names its path
  // This entry and the next both stand for f0.ts. The result must list the file once, without the
  // `./`, and the two rejected drafts above must not have used up its place.
  add("./f0.ts", diff_for("f0.ts"));
  add("f0.ts", diff_for("f0.ts") + "repeat");
  add("f1.ts", diff_for("f1.ts"));
  add("f2.ts", diff_for("f2.ts"));
  add("f3.ts", diff_for("f3.ts"));
  add("f4.ts", diff_for("f4.ts"));
  add("f5.ts", diff_for("f5.ts"));
  // Nine drafted risks with a blank one among them, and seven drafted blockers.
  draft.risks = {"AI risk 0" + std::string(300, 'x'), "  "};
  // The local risk and nine non-blank AI risks make ten, so the limit of eight drops AI risk 7 and
  // AI risk 8. The blank entry takes no place.
  for (int i = 1; i < 9; ++i) draft.risks.push_back("AI risk " + std::to_string(i));
  draft.blockers = {"b1", "b2", "b3", "b4", "b5", "b6", "b7"};
  // The draft is passed by value, so the same one can be merged again below.
  auto merged = merge_ai_patch_preview_draft(local, p, ctx, draft, AiProviderId::codex, "Codex CLI");
  Strings paths;
  for (const auto& f : merged.files) paths.push_back(f.path);
  // f5.ts has a well-formed diff too, but a sixth accepted file is not kept.
  EXPECT_EQ(paths, (Strings{"f0.ts", "f1.ts", "f2.ts", "f3.ts", "f4.ts"}));
  EXPECT_EQ(merged.files[0].summary, "AI generated a patch for this file.");
  EXPECT_EQ(merged.files[0].risk, ActionRisk::medium);
  EXPECT_EQ(merged.files[0].change_type, ActiveTaskPatchChangeType::modify);
  // The drafted summary is only spaces, so the local one stands.
  EXPECT_EQ(merged.summary, "Patch preview for implementation proposal on feature/login.");
  // The first 8 risks and 6 blockers of the merged list are kept, the local ones first, each cut to
  // 240 characters.
  EXPECT_EQ(merged.risks, (Strings{"Proposal risk", ("AI risk 0" + std::string(300, 'x')).substr(0, 237) + "...",
                                   "AI risk 1", "AI risk 2", "AI risk 3", "AI risk 4", "AI risk 5", "AI risk 6"}));
  EXPECT_EQ(merged.blockers, (Strings{"b1", "b2", "b3", "b4", "b5", "b6"}));
  // Local blockers take their places first: two of them leave room for b1 to b4 out of six.
  auto with_local_blockers = local;
  with_local_blockers.blockers = {"Local blocker 1", "Local blocker 2"};
  EXPECT_EQ(merge_ai_patch_preview_draft(with_local_blockers, p, ctx, draft, AiProviderId::codex, "Codex CLI").blockers,
            (Strings{"Local blocker 1", "Local blocker 2", "b1", "b2", "b3", "b4"}));
  EXPECT_EQ(merged.validation_commands, p.validation_commands);
  EXPECT_EQ(merged.source, ActiveTaskWorkPlanSource::aiProvider);

  // An empty answer still yields a preview, with a blocker in place of files.
  auto nothing = merge_ai_patch_preview_draft(local, p, ctx, {}, AiProviderId::codex, "Codex CLI");
  EXPECT_EQ(nothing.blockers, (Strings{"AI did not return any reviewable file diffs."}));
  EXPECT_TRUE(nothing.files.empty());
}

TEST(PatchPromptAndSchema, Shape) {
  auto p = proposal();
  p.files = {file("a.ts")};
  PatchSourceContext ctx;
  ctx.files = {source("a.ts", "content")};
  // The 300-character reason is cut to 220 in the prompt: 217 characters plus "...".
  ctx.skipped = {{"b.ts", std::string(300, 'r')}};
  auto local = *draft_active_task_patch_preview(p, "act", ctx);
  GitHubActiveTask task;
  const auto prompt = active_task_patch_preview_user_prompt(task, p, "act", ctx, local);
  ASSERT_TRUE(prompt.starts_with("Generate the active task patch preview from this JSON context:\n{\n  \"implementationIntent\""));
  // The prompt is one line of instruction followed by JSON, so everything after the first newline
  // must parse.
  const auto context = Json::parse(prompt.substr(prompt.find('\n') + 1));
  EXPECT_EQ(context["implementationProposal"]["changedFileLimit"], 4);
  // The total equals four files of full size (4 × 40960 = 163840), so six files fit only if they
  // are smaller on average.
  EXPECT_EQ(context["sourceContext"]["limits"],
            (Json{{"maxBytesPerFile", 40960}, {"maxFiles", 6}, {"maxTotalBytes", 163840}}));
  EXPECT_EQ(context["sourceContext"]["skipped"][0]["reason"], std::string(217, 'r') + "...");
  // Adding, removing or moving a rule also changes the patch preview digest in
  // prompt_text_test.cpp.
  EXPECT_EQ(context["rules"].size(), 13u);
  EXPECT_EQ(context["rules"][1], "Return at most 4 changed files.");
  EXPECT_EQ(context["sourceContext"]["files"][0]["content"], "content");
  const auto schema = active_task_patch_preview_json_schema();
  EXPECT_EQ(schema["name"], "brimvale_active_task_patch_preview");
  EXPECT_EQ(schema["schema"]["properties"]["files"]["items"]["required"],
            (Json{"path", "changeType", "summary", "newContent", "unifiedDiff", "risk"}));
  // Column 25 is the opening quote of "rename", counted from 1.
  EXPECT_EQ(parse_ai_patch_preview_draft(R"({"files":[{"changeType":"rename"}]})").error(),
            "AI response did not match the patch preview JSON shape: unknown variant `rename`, expected one of "
            "`modify`, `create`, `delete` at line 1 column 25");
}

}  // namespace
}  // namespace bv
