// The codecs of the records in core/ai_draft_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/ai_draft_records.hpp"

namespace bv {

template struct codec::RecordCodec<AiWorkPlanFileTargetDraft>;
template struct codec::RecordCodec<AiWorkPlanStepDraft>;
template struct codec::RecordCodec<AiWorkPlanCommandDraft>;
template struct codec::RecordCodec<AiWorkPlanDraft>;
template struct codec::RecordCodec<AiImplementationFileProposalDraft>;
template struct codec::RecordCodec<AiImplementationProposalDraft>;
template struct codec::RecordCodec<AiPatchFileChangeDraft>;
template struct codec::RecordCodec<AiPatchPreviewDraft>;

}  // namespace bv
