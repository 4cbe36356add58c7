// The codecs of the records in core/workspace_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/workspace_records.hpp"

namespace bv {

template struct codec::RecordCodec<WorkspaceSummary>;
template struct codec::RecordCodec<WorkspaceTrust>;
template struct codec::RecordCodec<OnboardingProfile>;

}  // namespace bv
