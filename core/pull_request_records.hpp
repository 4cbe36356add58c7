#pragma once
// The records of the pull request routes: the pull request as the control plane reports it, the
// bodies of the creation, status and feedback calls, their answers, and the checks and reviews
// that travel beside the pull request in the feedback answer.
//
// All of them follow the one codec: every key written in declared order (an absent optional as
// null), unknown keys skipped on reading, an object or an array of every value in declared order.
// `completionState` is the only key with a default ("open"), so it alone may be left off the
// end of the array form. The status and feedback answers are read from the control plane and
// written back to the page re-ordered that way; the feedback answer comes back again as a
// command argument.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/github_records.hpp"

namespace bv {

inline constexpr std::string_view kDefaultPullRequestCompletionState = "open";

// The completion state of a pull request answer that names none.
inline std::string default_pull_request_completion_state() { return std::string(kDefaultPullRequestCompletionState); }

// One pull request. The page tells "merged", "closed" and "draft" apart by `completionState`.
struct GitHubPullRequestSummary {
  std::int64_t id = 0;
  std::int32_t number = 0;
  std::string state;
  bool draft = false;
  std::string title;
  std::string html_url;
  std::string head_branch;
  std::string base_branch;
  std::optional<std::string> head_sha;
  std::optional<std::uint64_t> merged_at;
  std::optional<std::uint64_t> closed_at;
  std::string completion_state = default_pull_request_completion_state();

  static constexpr std::string_view record_name = "GitHubPullRequestSummary";
  static constexpr auto fields() {
    using T = GitHubPullRequestSummary;
    return std::tuple{req("id", &T::id),
                      req("number", &T::number),
                      req("state", &T::state),
                      req("draft", &T::draft),
                      req("title", &T::title),
                      req("htmlUrl", &T::html_url),
                      req("headBranch", &T::head_branch),
                      req("baseBranch", &T::base_branch),
                      opt("headSha", &T::head_sha),
                      opt("mergedAt", &T::merged_at),
                      opt("closedAt", &T::closed_at),
                      def("completionState", &T::completion_state)};
  }
  bool operator==(const GitHubPullRequestSummary&) const = default;
};

// The body of the creation call: open a pull request, or find the one of these branches.
struct GitHubPullRequestCreateRequest {
  std::string user_id;
  std::string repository_full_name;
  std::string head_branch;
  std::string base_branch;
  std::string title;
  std::string body;
  bool draft = false;

  static constexpr std::string_view record_name = "GitHubPullRequestCreateRequest";
  static constexpr auto fields() {
    using T = GitHubPullRequestCreateRequest;
    return std::tuple{req("userId", &T::user_id),         req("repositoryFullName", &T::repository_full_name),
                      req("headBranch", &T::head_branch), req("baseBranch", &T::base_branch),
                      req("title", &T::title),            req("body", &T::body),
                      req("draft", &T::draft)};
  }
  bool operator==(const GitHubPullRequestCreateRequest&) const = default;
};

// The answer of the creation call; `created` is false when an existing pull request came back.
struct GitHubPullRequestCreateResult {
  GitHubAppInstallationConnection connection;
  GitHubPullRequestSummary pull_request;
  bool created = false;
  std::string message;

  static constexpr std::string_view record_name = "GitHubPullRequestCreateResult";
  static constexpr auto fields() {
    using T = GitHubPullRequestCreateResult;
    return std::tuple{req("connection", &T::connection), req("pullRequest", &T::pull_request),
                      req("created", &T::created), req("message", &T::message)};
  }
};

// The body of the status and feedback calls. The pull request is found by repository, branches
// and issue number; the desktop never names it by number.
struct GitHubPullRequestStatusRequest {
  std::string user_id;
  std::string repository_full_name;
  std::string head_branch;
  std::string base_branch;
  std::optional<std::int32_t> pull_request_number;
  std::optional<std::int32_t> issue_number;

  static constexpr std::string_view record_name = "GitHubPullRequestStatusRequest";
  static constexpr auto fields() {
    using T = GitHubPullRequestStatusRequest;
    return std::tuple{req("userId", &T::user_id),
                      req("repositoryFullName", &T::repository_full_name),
                      req("headBranch", &T::head_branch),
                      req("baseBranch", &T::base_branch),
                      opt("pullRequestNumber", &T::pull_request_number),
                      opt("issueNumber", &T::issue_number)};
  }
  bool operator==(const GitHubPullRequestStatusRequest&) const = default;
};

// The answer of the status call; `doneTransitioned` says the control plane moved the task to Done.
struct GitHubPullRequestStatusResult {
  GitHubAppInstallationConnection connection;
  GitHubProjectAutomationPolicy automation_policy;
  std::optional<GitHubPullRequestSummary> pull_request;
  std::optional<GitHubActiveTask> active_task;
  bool done_transitioned = false;
  std::string message;

  static constexpr std::string_view record_name = "GitHubPullRequestStatusResult";
  static constexpr auto fields() {
    using T = GitHubPullRequestStatusResult;
    return std::tuple{req("connection", &T::connection),   req("automationPolicy", &T::automation_policy),
                      opt("pullRequest", &T::pull_request), opt("activeTask", &T::active_task),
                      req("doneTransitioned", &T::done_transitioned), req("message", &T::message)};
  }
};

// ---- checks and reviews ----------------------------------------------------------------------------

// One check run; `status` and `conclusion` are GitHub's words, passed on unchanged.
struct GitHubPullRequestCheckRun {
  std::string name;
  std::string status;
  std::optional<std::string> conclusion;
  std::optional<std::string> details_url;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> completed_at;

  static constexpr std::string_view record_name = "GitHubPullRequestCheckRun";
  static constexpr auto fields() {
    using T = GitHubPullRequestCheckRun;
    return std::tuple{req("name", &T::name),           req("status", &T::status),
                      opt("conclusion", &T::conclusion), opt("detailsUrl", &T::details_url),
                      opt("startedAt", &T::started_at),  opt("completedAt", &T::completed_at)};
  }
  bool operator==(const GitHubPullRequestCheckRun&) const = default;
};

// The checks of one pull request. The counts are the control plane's own and are never
// recounted from `runs`.
struct GitHubPullRequestCheckSummary {
  std::string state;
  std::int32_t total_count = 0;
  std::int32_t success_count = 0;
  std::int32_t pending_count = 0;
  std::int32_t failure_count = 0;
  std::int32_t neutral_count = 0;
  std::int32_t skipped_count = 0;
  std::vector<GitHubPullRequestCheckRun> runs;

  static constexpr std::string_view record_name = "GitHubPullRequestCheckSummary";
  static constexpr auto fields() {
    using T = GitHubPullRequestCheckSummary;
    return std::tuple{req("state", &T::state),
                      req("totalCount", &T::total_count),
                      req("successCount", &T::success_count),
                      req("pendingCount", &T::pending_count),
                      req("failureCount", &T::failure_count),
                      req("neutralCount", &T::neutral_count),
                      req("skippedCount", &T::skipped_count),
                      req("runs", &T::runs)};
  }
  bool operator==(const GitHubPullRequestCheckSummary&) const = default;
};

// One submitted review.
struct GitHubPullRequestReview {
  std::int64_t id = 0;
  std::string state;
  std::optional<std::string> user_login;
  std::optional<std::string> body_excerpt;
  std::optional<std::string> html_url;
  std::optional<std::uint64_t> submitted_at;

  static constexpr std::string_view record_name = "GitHubPullRequestReview";
  static constexpr auto fields() {
    using T = GitHubPullRequestReview;
    return std::tuple{req("id", &T::id),
                      req("state", &T::state),
                      opt("userLogin", &T::user_login),
                      opt("bodyExcerpt", &T::body_excerpt),
                      opt("htmlUrl", &T::html_url),
                      opt("submittedAt", &T::submitted_at)};
  }
  bool operator==(const GitHubPullRequestReview&) const = default;
};

// One inline review comment; `path` is the repository-relative path as GitHub gave it.
struct GitHubPullRequestReviewComment {
  std::int64_t id = 0;
  std::optional<std::string> user_login;
  std::optional<std::string> path;
  std::optional<std::int32_t> line;
  std::optional<std::string> body_excerpt;
  std::optional<std::string> html_url;
  std::optional<std::uint64_t> created_at;

  static constexpr std::string_view record_name = "GitHubPullRequestReviewComment";
  static constexpr auto fields() {
    using T = GitHubPullRequestReviewComment;
    return std::tuple{req("id", &T::id),
                      opt("userLogin", &T::user_login),
                      opt("path", &T::path),
                      opt("line", &T::line),
                      opt("bodyExcerpt", &T::body_excerpt),
                      opt("htmlUrl", &T::html_url),
                      opt("createdAt", &T::created_at)};
  }
  bool operator==(const GitHubPullRequestReviewComment&) const = default;
};

// The reviews of one pull request.
struct GitHubPullRequestReviewSummary {
  std::string decision;
  std::int32_t total_reviews = 0;
  std::int32_t review_comment_count = 0;
  std::vector<GitHubPullRequestReview> reviews;
  std::vector<GitHubPullRequestReviewComment> comments;

  static constexpr std::string_view record_name = "GitHubPullRequestReviewSummary";
  static constexpr auto fields() {
    using T = GitHubPullRequestReviewSummary;
    return std::tuple{req("decision", &T::decision), req("totalReviews", &T::total_reviews),
                      req("reviewCommentCount", &T::review_comment_count), req("reviews", &T::reviews),
                      req("comments", &T::comments)};
  }
  bool operator==(const GitHubPullRequestReviewSummary&) const = default;
};

// The answer of the feedback call: the pull request (none when the control plane found none)
// with its checks, reviews and the control plane's warnings.
struct GitHubPullRequestFeedbackResult {
  GitHubAppInstallationConnection connection;
  GitHubProjectAutomationPolicy automation_policy;
  std::optional<GitHubPullRequestSummary> pull_request;
  std::optional<GitHubActiveTask> active_task;
  GitHubPullRequestCheckSummary checks;
  GitHubPullRequestReviewSummary reviews;
  std::vector<std::string> warnings;
  std::string message;

  static constexpr std::string_view record_name = "GitHubPullRequestFeedbackResult";
  static constexpr auto fields() {
    using T = GitHubPullRequestFeedbackResult;
    return std::tuple{req("connection", &T::connection),   req("automationPolicy", &T::automation_policy),
                      opt("pullRequest", &T::pull_request), opt("activeTask", &T::active_task),
                      req("checks", &T::checks),           req("reviews", &T::reviews),
                      req("warnings", &T::warnings),       req("message", &T::message)};
  }
};

// The codecs of the records above are compiled once, in pull_request_records.cpp.
extern template struct codec::RecordCodec<GitHubPullRequestSummary>;
extern template struct codec::RecordCodec<GitHubPullRequestCreateRequest>;
extern template struct codec::RecordCodec<GitHubPullRequestCreateResult>;
extern template struct codec::RecordCodec<GitHubPullRequestStatusRequest>;
extern template struct codec::RecordCodec<GitHubPullRequestStatusResult>;
extern template struct codec::RecordCodec<GitHubPullRequestCheckRun>;
extern template struct codec::RecordCodec<GitHubPullRequestCheckSummary>;
extern template struct codec::RecordCodec<GitHubPullRequestReview>;
extern template struct codec::RecordCodec<GitHubPullRequestReviewComment>;
extern template struct codec::RecordCodec<GitHubPullRequestReviewSummary>;
extern template struct codec::RecordCodec<GitHubPullRequestFeedbackResult>;

}  // namespace bv
