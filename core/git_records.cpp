#include "core/git_records.hpp"

namespace bv {

template struct codec::RecordCodec<GitOperationInvocation>;
template struct codec::RecordCodec<GitChangedFileSummary>;
template struct codec::RecordCodec<GitBranchPreflightResult>;

}  // namespace bv
