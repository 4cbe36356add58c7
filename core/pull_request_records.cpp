// The codecs of the records in core/pull_request_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/pull_request_records.hpp"

namespace bv {

template struct codec::RecordCodec<GitHubPullRequestSummary>;
template struct codec::RecordCodec<GitHubPullRequestCreateRequest>;
template struct codec::RecordCodec<GitHubPullRequestCreateResult>;
template struct codec::RecordCodec<GitHubPullRequestStatusRequest>;
template struct codec::RecordCodec<GitHubPullRequestStatusResult>;
template struct codec::RecordCodec<GitHubPullRequestCheckRun>;
template struct codec::RecordCodec<GitHubPullRequestCheckSummary>;
template struct codec::RecordCodec<GitHubPullRequestReview>;
template struct codec::RecordCodec<GitHubPullRequestReviewComment>;
template struct codec::RecordCodec<GitHubPullRequestReviewSummary>;
template struct codec::RecordCodec<GitHubPullRequestFeedbackResult>;

}  // namespace bv
