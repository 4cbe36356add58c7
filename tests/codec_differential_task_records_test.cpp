// The codec against nlohmann-json's dump, byte for byte: the actions, the approval queue and the
// active task's stages.

#include "tests/codec_differential.hpp"

#include "core/action_records.hpp"
#include "core/active_task_pipeline_records.hpp"
#include "core/active_task_plan_records.hpp"
#include "core/active_task_records.hpp"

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
    GitHubActiveTaskWorkspaceLink, GitBranchQueueResult>;

TEST(CodecDifferential, TaskRecordsWriteTheBytesOfTheTreeDump) { check_all(Records{}); }

}  // namespace

std::set<std::string> task_record_names() { return names_of(Records{}); }

}  // namespace bv::codec_differential
