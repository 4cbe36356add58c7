// The codecs of the records in core/git_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/git_records.hpp"

namespace bv {

template struct codec::RecordCodec<GitOperationInvocation>;
template struct codec::RecordCodec<GitChangedFileSummary>;
template struct codec::RecordCodec<GitBranchPreflightResult>;

}  // namespace bv
