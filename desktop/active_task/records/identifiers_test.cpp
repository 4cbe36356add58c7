/*
 * Pins the ids and error texts of the active task's artifacts and actions to literal values.
 * Stored files are searched by these ids, so a failing literal here means that existing entries
 * would no longer be found. A table drives the kinds that share one order of checks, while the
 * pull request proposal has a test of its own. The remaining tests cover trimming, the action ids,
 * which use stored fields as they are, and the way back from a prefix to its kind.
 */
#include "desktop/active_task/records/identifiers.hpp"

#include <gtest/gtest.h>

#include "tests/support/active_task_samples.hpp"

namespace bv {
namespace {

using K = ActiveTaskArtifactKind;

// What is expected of one kind; the two messages are complete texts.
struct KindCase {
  K kind;
  std::string prefix;
  std::string empty_user;
  std::string empty_item;
};

// The prefixes are repeated here and not taken from active_task_artifact_prefix, so a change in
// the code cannot change the expectation with it. The pull request proposal is missing because it
// checks the user before the workspace, which the loop below would reject.
const KindCase kKinds[] = {
    {K::workPlan, "active-task-plan-", "user id is required for active task work plans",
     "project item id is required for active task work plans"},
    {K::fileContextPack, "active-task-file-context-", "user id is required for active task file context",
     "project item id is required for active task file context"},
    {K::implementationProposal, "active-task-implementation-",
     "user id is required for active task implementation proposals",
     "project item id is required for active task implementation proposals"},
    {K::patchPreview, "active-task-patch-preview-", "user id is required for active task patch previews",
     "project item id is required for active task patch previews"},
    {K::feedbackWorkPlan, "active-task-feedback-plan-", "user id is required for active task feedback work plans",
     "project item id is required for active task feedback work plans"},
    {K::feedbackFixProposal, "active-task-feedback-fix-",
     "user id is required for active task feedback fix proposals",
     "project item id is required for active task feedback fix proposals"},
    {K::feedbackFixPatchPreview, "active-task-feedback-fix-patch-preview-",
     "user id is required for active task feedback fix patch previews",
     "project item id is required for active task feedback fix patch previews"},
};

TEST(ActiveTaskIds, EveryKindTrimsHashesAndChecksInOrder) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.prefix);
    EXPECT_EQ(active_task_artifact_prefix(k.kind), k.prefix);
    // Comparing the result with a string holds only if it carries a value, so an unexpected error
    // fails here too. The same digits are expected for each kind, since the prefix is not hashed.
    EXPECT_EQ(active_task_artifact_id(k.kind, " u1 ", "PVTI_1\t", " ws-0123456789abcdef"),
              k.prefix + "47d9e1a8f79885a9");
    // Leading zeros of the hash are kept.
    EXPECT_EQ(active_task_artifact_id(k.kind, "u1", "PVTI_57", "ws-0123456789abcdef"), k.prefix + "0007be94f03f9810");
    // The workspace first, then the user, then the project item.
    EXPECT_EQ(active_task_artifact_id(k.kind, " ", " ", "\t").error(), "workspace id cannot be empty");
    // The item is blank as well, so this shows that the user is tested before it.
    EXPECT_EQ(active_task_artifact_id(k.kind, " ", " ", "ws").error(), k.empty_user);
    // A line break counts as blank too.
    EXPECT_EQ(active_task_artifact_id(k.kind, "u1", "\n", "ws").error(), k.empty_item);
    // For the feedback fix patch preview this holds only because its longer prefix is tried before
    // that of the feedback fix proposal.
    EXPECT_EQ(active_task_artifact_kind_of(k.prefix + "47d9e1a8f79885a9"), k.kind);
  }
  // Nothing is escaped: a colon inside a value is hashed like any other character.
  EXPECT_EQ(active_task_work_plan_id("u:1", "PVTI", "ws"), active_task_work_plan_id("u", "1:PVTI", "ws"));
  // From here each function named after a kind is called once. As the digits are equal, only the
  // prefix would reveal a function that passes the wrong kind.
  EXPECT_EQ(active_task_work_plan_id("u1", "PVTI_1", "ws-0123456789abcdef"), "active-task-plan-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_file_context_pack_id("u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-file-context-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_implementation_proposal_id("u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-implementation-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_patch_preview_id("u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-patch-preview-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_feedback_work_plan_id("u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-feedback-plan-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_feedback_fix_proposal_id("u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-feedback-fix-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_feedback_fix_patch_preview_id("u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-feedback-fix-patch-preview-47d9e1a8f79885a9");
}

// The three failing calls fill in one argument after another, so each message names the next
// check: user, workspace, item.
TEST(ActiveTaskIds, PullRequestProposalChecksUserThenWorkspaceThenItem) {
  EXPECT_EQ(active_task_pull_request_proposal_id(" u1 ", "PVTI_1\t", " ws-0123456789abcdef"),
            "active-task-pull-request-proposal-47d9e1a8f79885a9");
  // The general function has to give the same id as the one for this kind.
  EXPECT_EQ(active_task_artifact_id(K::pullRequestProposal, "u1", "PVTI_1", "ws-0123456789abcdef"),
            "active-task-pull-request-proposal-47d9e1a8f79885a9");
  EXPECT_EQ(active_task_pull_request_proposal_id(" ", " ", " ").error(), "user id cannot be empty");
  // Workspace and item are both blank; the workspace is reported, although the item comes first
  // among the parameters.
  EXPECT_EQ(active_task_pull_request_proposal_id("u1", " ", " ").error(), "workspace id cannot be empty");
  EXPECT_EQ(active_task_pull_request_proposal_id("u1", " ", "ws").error(),
            "project item id is required for active task pull request proposals");
}

TEST(ActiveTaskIds, ProjectItemIdIsTrimmed) {
  EXPECT_EQ(normalized_project_item_id("  PVTI_1\t"), "PVTI_1");
  // U+3000 is the ideographic space: trimming covers blanks beyond ASCII.
  EXPECT_EQ(normalized_project_item_id(" \u3000 ").error(), "GitHub Project item id cannot be empty");
  EXPECT_EQ(normalized_project_item_id("").error(), "GitHub Project item id cannot be empty");
}

// Action ids are built from records already stored, so the fields go in as they are, without
// trimming or checks.
TEST(ActiveTaskIds, ActionIdsHashStoredFieldsUntrimmed) {
  auto proposal = test::sample_implementation_proposal();
  EXPECT_EQ(active_task_implementation_action_id(proposal), "ws-0123456789abcdef-implementation-7e6177985bacbabd");
  // Neither the id, the time nor the files take part.
  proposal.id = "other";
  proposal.generated_at = 1;
  proposal.files.clear();
  EXPECT_EQ(active_task_implementation_action_id(proposal), "ws-0123456789abcdef-implementation-7e6177985bacbabd");
  // A single leading blank must change the digits, which would not happen if the user id were
  // trimmed.
  proposal.user_id = " u1";
  EXPECT_NE(active_task_implementation_action_id(proposal), "ws-0123456789abcdef-implementation-7e6177985bacbabd");

  auto preview = test::sample_patch_preview();
  EXPECT_EQ(active_task_patch_action_id(preview), "ws-0123456789abcdef-patch-66c093f532fa58b8");
  // Only the id is taken from the feedback-fix sample. The action id stays the same because the
  // preview's own id is not hashed.
  preview.id = test::sample_patch_preview("active-task-feedback-fix-patch-preview-47d9e1a8f79885a9").id;
  EXPECT_EQ(active_task_patch_action_id(preview), "ws-0123456789abcdef-patch-66c093f532fa58b8");

  auto fix = test::sample_feedback_fix_proposal();
  // The minus sign is part of the hashed text.
  fix.pull_request_number = -7;
  EXPECT_EQ(active_task_feedback_fix_action_id(fix), "ws-0123456789abcdef-feedback-fix-c408df8108eff59d");
  fix.pull_request_number = 12;
  EXPECT_EQ(active_task_feedback_fix_action_id(fix), "ws-0123456789abcdef-feedback-fix-c43162810912264a");
  // The blanks appear unchanged in front, while the digits are those of the previous line, because
  // the workspace is not hashed.
  fix.workspace_id = " ws ";
  EXPECT_EQ(active_task_feedback_fix_action_id(fix), " ws -feedback-fix-c43162810912264a");
}

// Covers both directions of doubt: prefixes that contain one another, and texts that belong to no
// kind.
TEST(ActiveTaskIds, KindsByPrefixFeedbackFixFirst) {
  EXPECT_EQ(active_task_artifact_kind_of("active-task-feedback-fix-patch-preview-x"), K::feedbackFixPatchPreview);
  EXPECT_EQ(active_task_artifact_kind_of("active-task-feedback-fix-x"), K::feedbackFixProposal);
  EXPECT_EQ(active_task_artifact_kind_of("active-task-pull-request-proposal-x"), K::pullRequestProposal);
  // An action id starts with the workspace and so has no artifact kind.
  EXPECT_EQ(active_task_artifact_kind_of("ws-1-patch-x"), std::nullopt);
  // One capital letter is enough to miss the prefix.
  EXPECT_EQ(active_task_artifact_kind_of("Active-task-plan-x"), std::nullopt);

  auto preview = test::sample_patch_preview();
  EXPECT_EQ(active_task_patch_preview_kind(preview), ActiveTaskPatchPreviewKind::patch);
  // Only the id changes, so the id alone is enough to make it a feedback-fix preview.
  preview.id = "active-task-feedback-fix-patch-preview-47d9e1a8f79885a9";
  EXPECT_EQ(active_task_patch_preview_kind(preview), ActiveTaskPatchPreviewKind::feedbackFix);
  // Starts again from the sample, so that the next result rests on the proposal id alone.
  preview = test::sample_patch_preview();
  preview.implementation_proposal_id = "active-task-feedback-fix-47d9e1a8f79885a9";
  EXPECT_EQ(active_task_patch_preview_kind(preview), ActiveTaskPatchPreviewKind::feedbackFix);
}

}  // namespace
}  // namespace bv
