// The codecs of the records in core/active_task_pipeline_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/active_task_pipeline_records.hpp"

namespace bv {

template struct codec::RecordCodec<ActiveTaskChangeSummary>;
template struct codec::RecordCodec<ActiveTaskPushPreflight>;
template struct codec::RecordCodec<ExecutionPreview>;

}  // namespace bv
