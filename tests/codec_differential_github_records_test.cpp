// The codec against nlohmann-json's dump, byte for byte: the GitHub connection, pull requests,
// health and updates.

#include "tests/codec_differential.hpp"

#include "core/pull_request_records.hpp"
#include "desktop/github/connection_records.hpp"
#include "desktop/shell/health.hpp"
#include "desktop/updater/update_download.hpp"
#include "desktop/updater/updater.hpp"

namespace bv::codec_differential {
namespace {

using Records = RecordList<
    GitHubConnectionModeState, GitHubAppConnectRequest, GitHubAppConnectStartResult,
    GitHubAppConnectionStatus, GitHubPersonalConnectStartResult, GitHubPersonalConnectionSummary,
    GitHubPersonalConnectionStatus, GitHubRepositorySummary, GitHubRepositoryListResult,
    GitHubRepositorySelectRequest, GitHubRepositorySelectResult, GitHubProjectStatusOption,
    GitHubProjectStatusField, GitHubProjectSummary, GitHubProjectListResult,
    GitHubProjectAutomationSaveRequest, GitHubProjectAutomationSaveResult, GitHubPullRequestSummary,
    GitHubPullRequestCreateRequest, GitHubPullRequestCreateResult, GitHubPullRequestStatusRequest,
    GitHubPullRequestStatusResult, GitHubPullRequestCheckRun, GitHubPullRequestCheckSummary,
    GitHubPullRequestReview, GitHubPullRequestReviewComment, GitHubPullRequestReviewSummary,
    GitHubPullRequestFeedbackResult, HealthStatus, DesktopUpdateDownloadResult, updater::Manifest,
    updater::UpdateRecord, updater::CheckArgs, updater::DownloadArgs>;

TEST(CodecDifferential, GitHubRecordsWriteTheBytesOfTheTreeDump) { check_all(Records{}); }

}  // namespace

std::set<std::string> github_record_names() { return names_of(Records{}); }

}  // namespace bv::codec_differential
