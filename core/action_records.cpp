// The codecs of the records in core/action_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/action_records.hpp"

namespace bv {

template struct codec::RecordCodec<GitHubOperationInvocation>;
template struct codec::RecordCodec<ActionProposal>;
template struct codec::RecordCodec<ActionQueueItem>;
template struct codec::RecordCodec<ApprovalResult>;
template struct codec::RecordCodec<ExecutionPolicy>;
template struct codec::RecordCodec<AutomationPlanContext>;
template struct codec::RecordCodec<AutomationPlan>;
template struct codec::RecordCodec<ActionExecutionRecord>;
template struct codec::RecordCodec<ExecutionResult>;

}  // namespace bv
