// The codec against nlohmann-json's dump, byte for byte: the actions, the approval queue and the
// active task's stages, and the patch run journal.

#include "tests/codec_differential.hpp"

#include "core/action_records.hpp"
#include "core/active_task_pipeline_records.hpp"
#include "core/active_task_plan_records.hpp"
#include "core/active_task_records.hpp"
#include "desktop/actions/patch_run_journal_file.hpp"

namespace bv::codec_differential {
namespace {

using Records = RecordList<
    GitHubOperationInvocation, ActionProposal, ActionQueueItem, ApprovalResult, ExecutionPolicy,
    AutomationPlanContext, AutomationPlan, ActionExecutionRecord, ExecutionResult,
    ActiveTaskWorkPlanFileTarget, ActiveTaskWorkPlanStep, ActiveTaskWorkPlanCommand, ActiveTaskWorkPlan,
    ActiveTaskWorkPlanDraftOptions, ActiveTaskFeedbackSignal, ActiveTaskFeedbackWorkPlan,
    ActiveTaskImplementationFileProposal, ActiveTaskImplementationProposal, ActiveTaskFeedbackFixProposal,
    ActiveTaskPatchFileChange, ActiveTaskPatchPreview, ActiveTaskFileContextEntry,
    ActiveTaskFileContextSkipped, ActiveTaskFileContextLimits, ActiveTaskFileContextPack, PatchSourceFile,
    ActiveTaskPullRequestProposal, ActiveTaskChangeSummary, ActiveTaskPushPreflight, ExecutionPreview,
    GitHubActiveTaskWorkspaceLink, GitBranchQueueResult, run_journal::JournalStanding, run_journal::JournalShown,
    run_journal::JournalPath, run_journal::JournalCheckout, run_journal::JournalGit, run_journal::PatchRunJournal>;

// The record kinds come from the Records alias alone, so a type added there is checked here and
// also reported by task_record_names, with no second list to keep in step.
TEST(CodecDifferential, TaskRecordsWriteTheBytesOfTheTreeDump) { check_all(Records{}); }

}  // namespace

// Defined outside the unnamed namespace because codec_differential_test.cpp calls it from another
// translation unit. That test merges this set with those of the other three record files and looks
// up each record_name it finds in the headers, so a type dropped from Records fails there unless
// another list holds it. A name present in two lists does no harm, since the merge is a set.
std::set<std::string> task_record_names() { return names_of(Records{}); }

}  // namespace bv::codec_differential
