// The codecs of the records in core/github_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/github_records.hpp"

namespace bv {

template struct codec::RecordCodec<GitHubRepositorySelection>;
template struct codec::RecordCodec<GitHubProjectAutomationPolicy>;
template struct codec::RecordCodec<GitHubAppInstallationConnection>;
template struct codec::RecordCodec<GitHubActiveTask>;
template struct codec::RecordCodec<GitHubReadyTask>;
template struct codec::RecordCodec<GitHubTaskIntakeRule>;
template struct codec::RecordCodec<GitHubTaskPollResult>;
template struct codec::RecordCodec<GitHubTaskClaimRequest>;
template struct codec::RecordCodec<GitHubTaskClaimResult>;
template struct codec::RecordCodec<GitHubTaskReviewRequest>;
template struct codec::RecordCodec<GitHubTaskReviewResult>;

}  // namespace bv
