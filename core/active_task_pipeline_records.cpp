#include "core/active_task_pipeline_records.hpp"

namespace bv {

template struct codec::RecordCodec<ActiveTaskChangeSummary>;
template struct codec::RecordCodec<ActiveTaskPushPreflight>;
template struct codec::RecordCodec<ExecutionPreview>;

}  // namespace bv
