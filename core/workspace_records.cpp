#include "core/workspace_records.hpp"

namespace bv {

template struct codec::RecordCodec<WorkspaceSummary>;
template struct codec::RecordCodec<WorkspaceTrust>;
template struct codec::RecordCodec<OnboardingProfile>;

}  // namespace bv
