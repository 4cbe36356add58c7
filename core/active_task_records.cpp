// The codecs of the records in core/active_task_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/active_task_records.hpp"

namespace bv {

template struct codec::RecordCodec<ActiveTaskPatchFileChange>;
template struct codec::RecordCodec<ActiveTaskPatchPreview>;
template struct codec::RecordCodec<ActiveTaskFileContextEntry>;
template struct codec::RecordCodec<ActiveTaskFileContextSkipped>;
template struct codec::RecordCodec<ActiveTaskFileContextLimits>;
template struct codec::RecordCodec<ActiveTaskFileContextPack>;
template struct codec::RecordCodec<PatchSourceFile>;
template struct codec::RecordCodec<ActiveTaskPullRequestProposal>;
template struct codec::RecordCodec<GitHubActiveTaskWorkspaceLink>;
template struct codec::RecordCodec<GitBranchQueueResult>;

}  // namespace bv
