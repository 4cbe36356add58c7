// The codecs of the records in core/active_task_plan_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/active_task_plan_records.hpp"

namespace bv {

template struct codec::RecordCodec<ActiveTaskWorkPlanFileTarget>;
template struct codec::RecordCodec<ActiveTaskWorkPlanStep>;
template struct codec::RecordCodec<ActiveTaskWorkPlanCommand>;
template struct codec::RecordCodec<ActiveTaskWorkPlan>;
template struct codec::RecordCodec<ActiveTaskWorkPlanDraftOptions>;
template struct codec::RecordCodec<ActiveTaskFeedbackSignal>;
template struct codec::RecordCodec<ActiveTaskFeedbackWorkPlan>;
template struct codec::RecordCodec<ActiveTaskImplementationFileProposal>;
template struct codec::RecordCodec<ActiveTaskImplementationProposal>;
template struct codec::RecordCodec<ActiveTaskFeedbackFixProposal>;

}  // namespace bv
