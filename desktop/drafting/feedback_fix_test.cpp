/*
 * Checks how proposals are drafted locally from a plan, how an AI draft is merged over the local
 * one, and what the prompts for such drafts contain. The small builders at the top give a task,
 * scan, plan and context pack that fit together, and the tests then change the fields they are
 * about. A plan that disagrees with the task or the scan is refused with an error, so the shared
 * values in the builders must be changed together. Merging starts from a local proposal, which
 * also supplies the files when the AI offers none that can be used.
 */
#include <gtest/gtest.h>

#include "desktop/drafting/draft_text.hpp"
#include "desktop/drafting/implementation_proposal.hpp"

namespace bv {
namespace {

using Strings = std::vector<std::string>;
using Kind = ActiveTaskFeedbackSignalKind;

GitHubActiveTask fix_task() {
  GitHubActiveTask t;
  t.user_id = "u1";
  t.project_item_id = "PVTI_1";
  t.repository_full_name = "acme/widget";
  t.number = 42;
  t.branch_name = "feature/login";
  return t;
}

WorkspaceScanResult fix_scan() {
  WorkspaceScanResult s;
  s.workspace_id = "ws-1";
  return s;
}

// Works for plan and proposal types that have these ownership fields. The user and project item
// ids carry stray spaces and the drafts still succeed, so ids have to be matched after trimming.
template <class Plan>
Plan owned() {
  Plan p;
  p.user_id = " u1";
  p.project_item_id = "PVTI_1 ";
  p.workspace_id = "ws-1";
  p.repository_full_name = "acme/widget";
  p.issue_number = 42;
  p.branch_name = "feature/login";
  return p;
}

// Entries are named pack0.ts, pack1.ts and so on, so an expected list shows which entries were
// taken and in what order.
ActiveTaskFileContextPack pack(size_t entries) {
  ActiveTaskFileContextPack p;
  for (size_t i = 0; i < entries; ++i) p.files.push_back({"pack" + std::to_string(i) + ".ts", "r", 1, 1, std::nullopt, "sum", {}});
  return p;
}

TEST(LocalImplementationProposal, PlanTargetsAndPackCandidates) {
  auto plan = owned<ActiveTaskWorkPlan>();
  plan.risks = {"Plan risk"};
  plan.blockers = {"Plan blocker"};
  // Ten targets go in, and the first has no reason, so its intent must come from the default
  // sentence.
  for (int i = 0; i < 10; ++i) plan.file_targets.push_back({"t" + std::to_string(i) + ".ts", i == 0 ? "" : "why"});
  plan.file_targets[1].path = "./t0.ts";
  auto pk = pack(1);
  // The pack entry shares the path of the first target, so its summary goes into that file's
  // expected changes instead of adding a second file.
  pk.files[0].path = "t0.ts";
  pk.files[0].summary = std::string(200, 's');
  auto p = draft_active_task_implementation_proposal(fix_task(), fix_scan(), plan, pk);
  ASSERT_TRUE(p) << p.error();
  Strings paths;
  for (const auto& f : p->files) paths.push_back(f.path);
  // Seven distinct files come back: "./t0.ts" replaced t1.ts and cleans to the same path as the
  // first target, while t8.ts and t9.ts fall beyond the limit.
  EXPECT_EQ(paths, (Strings{"t0.ts", "t2.ts", "t3.ts", "t4.ts", "t5.ts", "t6.ts", "t7.ts"}));
  EXPECT_EQ(p->files[0].intent, "Candidate implementation file from the active work plan.");
  // The 200-character summary is cut to 180, which is 177 characters and three dots, before it is
  // put into the sentence.
  EXPECT_EQ(p->files[0].expected_changes,
            (Strings{"Inspect the file against the issue scope before generating a patch.",
                     "Use the bounded context summary: " + std::string(177, 's') + "...",
                     "Keep the proposed edit narrow and avoid unrelated cleanup."}));
  EXPECT_EQ(p->files[0].risk, ActionRisk::medium);
  EXPECT_EQ(p->risks, (Strings{"Plan risk", std::string(kNoValidationCommandRisk)}));
  // The plan's blocker is not copied here, unlike in the feedback fix proposal, which carries plan
  // blockers over.
  EXPECT_TRUE(p->blockers.empty());
  EXPECT_EQ(p->summary, "Review implementation scope for issue #42 on feature/login before any file edits are generated.");
  EXPECT_EQ(p->id.substr(0, 27), "active-task-implementation-");

  // An absolute path and one that climbs out of the repository are both unusable. That leaves no
  // plan target and sends the draft to the pack, where six of the nine entries are taken.
  plan.file_targets = {{"/etc/hosts", "r"}, {"../x", "r"}};
  auto from_pack = draft_active_task_implementation_proposal(fix_task(), fix_scan(), plan, pack(9));
  paths.clear();
  for (const auto& f : from_pack->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (Strings{"pack0.ts", "pack1.ts", "pack2.ts", "pack3.ts", "pack4.ts", "pack5.ts"}));
  EXPECT_EQ(from_pack->files[0].intent, "Candidate implementation file from the file context pack.");

  // With no pack entries either, the draft still succeeds and reports the gaps as blockers; a
  // mismatch such as the branch below yields an error instead.
  auto blocked = draft_active_task_implementation_proposal(fix_task(), fix_scan(), plan, pack(0));
  EXPECT_EQ(blocked->blockers, (Strings{"Read file context before drafting an implementation proposal.",
                                        "No file-level implementation targets were available."}));
  plan.branch_name = "other";
  EXPECT_EQ(draft_active_task_implementation_proposal(fix_task(), fix_scan(), plan, pack(1)).error(),
            "active task work plan does not match the active GitHub issue");
}

TEST(MergeImplementationProposal, SanitisedFiles) {
  auto plan = owned<ActiveTaskWorkPlan>();
  plan.file_targets = {{"a.ts", "r"}};
  plan.validation_commands = {{"Test", "pnpm test", ProjectCommandKind::test, "p"}};
  auto local = *draft_active_task_implementation_proposal(fix_task(), fix_scan(), plan, pack(1));
  // The merge must clear both queue fields; a merged proposal starts out as not queued.
  local.queued_action_id = "old";
  local.queued_at = 5;
  AiImplementationProposalDraft draft;
  draft.summary = std::string(800, 'x');
  // Of the first four files just this one survives. It has no intent and no risk, so it takes the
  // default sentence and medium. The others leave the repository, have blank changes or repeat its
  // path.
  draft.files = {{"./docs/guide.md", "", {"  change  "}, std::nullopt, false},
                 {"../outside.md", "i", {"c"}, ActionRisk::low, false},
                 {"blank.md", "i", {" ", ""}, ActionRisk::low, false},
                 {"docs/guide.md", "dup", {"c"}, ActionRisk::high, true}};
  // Eight more valid files overrun the limit. The result is docs/guide.md plus f0 to f5, seven in
  // all, and the local a.ts is not added.
  for (int i = 0; i < 8; ++i) draft.files.push_back({"f" + std::to_string(i), "i", {"c"}, ActionRisk::high, true});
  // This command is not in the plan, so the merge falls back to the plan's commands instead of
  // accepting it.
  draft.validation_commands = {{"pnpm lint"}};
  draft.blockers = {" Local blocker "};
  auto merged = merge_ai_implementation_proposal_draft(local, plan, draft, AiProviderId::codex, "Codex CLI");
  EXPECT_EQ(merged.summary, std::string(697, 'x') + "...");
  ASSERT_EQ(merged.files.size(), 7u);
  EXPECT_EQ(merged.files[0].path, "docs/guide.md");
  EXPECT_EQ(merged.files[0].intent, "AI selected this file for a proposed implementation change.");
  EXPECT_EQ(merged.files[0].expected_changes, (Strings{"change"}));
  EXPECT_EQ(merged.files[0].risk, ActionRisk::medium);
  EXPECT_EQ(merged.files.back().path, "f5");
  EXPECT_EQ(merged.validation_commands, plan.validation_commands);
  EXPECT_EQ(merged.blockers, (Strings{"Local blocker"}));
  EXPECT_FALSE(merged.queued_action_id);
  EXPECT_FALSE(merged.queued_at);
  EXPECT_EQ(merged.ai_model, "Codex CLI");

  // The single file has nothing but blank changes and is dropped, so the merge keeps the local
  // files rather than returning an empty list.
  AiImplementationProposalDraft unusable;
  unusable.files = {{"x", "i", {" "}, std::nullopt, false}};
  EXPECT_EQ(merge_ai_implementation_proposal_draft(local, plan, unusable, AiProviderId::codex, "Codex CLI").files, local.files);
}

// The detail names the kind, so an expected change line can be traced to its signal. The tone
// defaults to warning, which does not raise a file's risk as error does.
ActiveTaskFeedbackSignal signal(Kind kind, std::optional<std::string> path, std::optional<int> line = std::nullopt,
                                WorkPlanTone tone = WorkPlanTone::warning) {
  ActiveTaskFeedbackSignal s;
  s.kind = kind;
  s.title = "t";
  s.detail = "detail of " + std::string(enum_name(kind));
  s.tone = tone;
  s.path = std::move(path);
  s.line = line;
  return s;
}

TEST(LocalFeedbackFix, SignalsTargetsRisksAndBlockers) {
  auto plan = owned<ActiveTaskFeedbackWorkPlan>();
  plan.id = "active-task-feedback-plan-1";
  plan.pull_request_number = 17;
  plan.pull_request_url = "https://github.com/acme/widget/pull/17";
  // The first target has a blank reason and needs the default intent; the absolute path is
  // dropped, so two files remain.
  plan.file_targets = {{"./src/a.ts", ""}, {"src/b.ts", "reason b"}, {"/abs", "x"}};
  plan.blockers = {"Plan blocker"};
  // Five check failures and one comment point at the same file under two spellings, but just four
  // signals become changes, followed by the closing line. The fifth failure and the comment are
  // left out.
  for (int i = 1; i <= 5; ++i) plan.signals.push_back(signal(Kind::checkFailure, "src/a.ts", i));
  plan.signals.push_back(signal(Kind::reviewComment, "./src/a.ts", std::nullopt, WorkPlanTone::error));
  auto fix = draft_active_task_feedback_fix_proposal(fix_task(), fix_scan(), plan);
  ASSERT_TRUE(fix) << fix.error();
  ASSERT_EQ(fix->files.size(), 2u);
  EXPECT_EQ(fix->files[0].expected_changes,
            (Strings{"Address failed check feedback at src/a.ts:1: detail of checkFailure",
                     "Address failed check feedback at src/a.ts:2: detail of checkFailure",
                     "Address failed check feedback at src/a.ts:3: detail of checkFailure",
                     "Address failed check feedback at src/a.ts:4: detail of checkFailure",
                     "Keep the proposed feedback fix narrow and branch-scoped."}));
  EXPECT_EQ(fix->files[0].intent, "Candidate file for a PR feedback fix proposal.");
  EXPECT_EQ(fix->files[0].risk, ActionRisk::medium);
  // No signal names src/b.ts, so it gets the general text for failed checks, chosen because the
  // plan contains some.
  EXPECT_EQ(fix->files[1].expected_changes,
            (Strings{"Investigate failed check output and make the smallest file change needed to resolve it.",
                     "Keep the proposed feedback fix narrow and branch-scoped."}));
  EXPECT_EQ(fix->summary, "Review feedback fix scope for PR #17 on feature/login before any patch is generated.");
  EXPECT_EQ(fix->blockers, (Strings{"Plan blocker"}));
  EXPECT_EQ(fix->feedback_work_plan_id, plan.id);
  EXPECT_EQ(fix->risks, (Strings{std::string(kNoValidationCommandRisk)}));

  // Tone decides the risk when the plan has no failed check.
  plan.signals = {signal(Kind::reviewComment, "src/b.ts", 3, WorkPlanTone::warning), signal(Kind::reviewChange, std::nullopt)};
  fix = draft_active_task_feedback_fix_proposal(fix_task(), fix_scan(), plan);
  EXPECT_EQ(fix->files[1].risk, ActionRisk::low);
  // The change request has no path, yet it decides the general text for src/a.ts, which has no
  // signal of its own.
  EXPECT_EQ(fix->files[0].expected_changes[0], "Address requested PR review changes without unrelated cleanup.");
  plan.signals[0].tone = WorkPlanTone::error;
  EXPECT_EQ(draft_active_task_feedback_fix_proposal(fix_task(), fix_scan(), plan)->files[1].risk, ActionRisk::medium);

  // Nothing actionable, no usable target.
  plan.signals = {signal(Kind::checkPending, "src/a.ts"), signal(Kind::info, std::nullopt)};
  plan.file_targets = {{"../x", "r"}};
  // The draft raises the same blocker the plan already holds, and the result lists it once.
  // Pending checks and info signals do not count as something to fix, which gives the second
  // blocker.
  plan.blockers = {"No file-level feedback fix targets were available."};
  fix = draft_active_task_feedback_fix_proposal(fix_task(), fix_scan(), plan);
  EXPECT_EQ(fix->blockers, (Strings{"No file-level feedback fix targets were available.",
                                    "No failed check, requested change, or inline review comment is available to fix yet."}));
  plan.pull_request_number = 9;
  plan.issue_number = 41;
  EXPECT_EQ(draft_active_task_feedback_fix_proposal(fix_task(), fix_scan(), plan).error(),
            "feedback work plan does not match the active GitHub issue");
  // The issue number is still wrong here, so this error shows that the workspace is compared
  // first.
  plan.workspace_id = "ws-2";
  EXPECT_EQ(draft_active_task_feedback_fix_proposal(fix_task(), fix_scan(), plan).error(),
            "feedback work plan does not match the scanned workspace");
}

TEST(FeedbackFix, TargetsListAndConversion) {
  std::vector<ActiveTaskWorkPlanFileTarget> targets{{"a", "first"}};
  // The first reason for a path wins, which lets feedback_file_targets add review comments ahead
  // of scanner targets.
  push_feedback_file_target(targets, "a", "second");
  push_feedback_file_target(targets, "b", "third");
  EXPECT_EQ(targets, (std::vector<ActiveTaskWorkPlanFileTarget>{{"a", "first"}, {"b", "third"}}));
  auto fix = owned<ActiveTaskFeedbackFixProposal>();
  fix.id = "active-task-feedback-fix-1";
  fix.queued_action_id = "q";
  fix.queued_at = 9;
  // Unlike a merge, the conversion must carry the id and queue state through unchanged.
  const auto converted = feedback_fix_as_implementation_proposal(fix);
  EXPECT_EQ(converted.id, fix.id);
  EXPECT_EQ(converted.queued_action_id, "q");
  EXPECT_EQ(converted.queued_at, 9u);
}

// Both proposal drafts share one prompt builder: each keeps its own ask, sections and rules.
TEST(ProposalPrompts, EachDraftAsksWithItsOwnSectionsAndRules) {
  auto plan = owned<ActiveTaskWorkPlan>();
  auto local = *draft_active_task_implementation_proposal(fix_task(), fix_scan(), plan, pack(1));
  auto feedback_plan = owned<ActiveTaskFeedbackWorkPlan>();
  auto fix = owned<ActiveTaskFeedbackFixProposal>();
  // Sections are listed in alphabetical order, because they are compared with the parsed object's
  // keys in the order those are walked. A section added to either prompt must be added here too.
  struct Case {
    CompletionRequest request;
    std::string_view asked;
    std::string_view heading;
    std::vector<std::string> sections;
    std::string_view summary_hint;
    Strings rules;
  } cases[] = {
      {active_task_implementation_proposal_completion_request(AiProviderId::codex, fix_task(), plan, pack(1), local),
       "You are Brimvale, a local-gated AI software engineer. Draft a concrete implementation proposal for one "
       "claimed GitHub issue. Do not write code, do not produce patches, do not invent file contents, and do not "
       "execute commands. Use only the task metadata, active work plan, and bounded file context summaries provided. "
       "Each file entry must explain intent",
       "Draft the active task implementation proposal from this JSON context:\n",
       {"activeTaskWorkPlan", "fileContextPack", "localFallbackProposal", "requiredJsonShape", "rules", "task"},
       "short implementation proposal summary",
       {"Do not output code snippets, patches, or final file contents.",
        "Only target files from the work plan or file context pack unless a new file is clearly justified.",
        "If a new file is needed, mark newFile true and explain why in intent.",
        "For validationCommands, only use commands present in the active task work plan.",
        "Keep the scope narrow to the GitHub issue.",
        "Blockers must be true stop conditions; uncertainty should usually be a risk."}},
      {active_task_feedback_fix_proposal_completion_request(AiProviderId::codex, fix_task(), feedback_plan, fix),
       "You are Brimvale, a local-gated AI software engineer. Draft a concrete feedback fix proposal for one existing "
       "pull request. Do not write code, do not produce patches, do not invent file contents, and do not execute "
       "commands. Use only the GitHub task metadata, PR feedback work plan, and local fallback proposal provided. "
       "Each file entry must explain intent",
       "Draft the active PR feedback fix proposal from this JSON context:\n",
       {"feedbackWorkPlan", "localFallbackProposal", "requiredJsonShape", "rules", "task"},
       "short PR feedback fix proposal summary",
       {"Do not output code snippets, patches, or final file contents.",
        "Only target files from the feedback work plan unless a new file is clearly justified by feedback.",
        "If a new file is needed, mark newFile true and explain why in intent.",
        "For validationCommands, only use commands present in the feedback work plan.",
        "Keep the scope limited to failed checks, requested review changes, and inline review comments.",
        "Blockers must be true stop conditions; uncertainty should usually be a risk."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    // The size and heading checks are fatal because the lines after them index the messages and
    // cut the prompt at the heading's length.
    ASSERT_EQ(c.request.messages.size(), 2u);
    EXPECT_EQ(c.request.messages[0].role, AiRole::system);
    EXPECT_TRUE(c.request.messages[0].content.starts_with(c.asked)) << c.request.messages[0].content;
    const std::string& prompt = c.request.messages[1].content;
    ASSERT_TRUE(prompt.starts_with(c.heading)) << prompt.substr(0, 120);
    const auto context = Json::parse(prompt.substr(c.heading.size()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : context.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.sections);
    EXPECT_EQ(context["rules"].get<Strings>(), c.rules);
    EXPECT_EQ(context["requiredJsonShape"]["summary"], c.summary_hint);
  }
}

}  // namespace
}  // namespace bv
