// The pull request records: object and array forms, from an answer body and from an argument.
#include <gtest/gtest.h>

#include <functional>

#include "core/format.hpp"
#include "core/pull_request_records.hpp"
#include "tests/support/pull_request_fixtures.hpp"
#include "tests/support/record_json.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace px = pr_fixtures;
using test::from_text;
using test::from_value;
using test::values_of;
using test::with;
using test::without;

// One record's reader both ways: from a body (text) and from an argument (parsed value).
struct Reader {
  std::function<std::string(const J&)> body;
  // The value is already parsed, so there is no text to point into and a failure ends with its
  // reason alone.
  std::function<std::string(const J&)> argument;
};
template <class T>
Reader reader() {
  return {[](const J& v) { return from_text<T>(v.dump()); }, [](const J& v) { return from_value<T>(v); }};
}

// One record for the array test. `record` has to be the exact type name the reader prints after
// "expected struct", since the expected message is built from it.
struct ArrayCase {
  const char* record;
  Reader read;
  J full;
  size_t fewest;  // the shortest array that reads
};

// `fewest` is set by hand for each record and may be below the number of keys in the fixture. The
// test using this table tries only the lengths `fewest - 1`, all keys and all keys plus one; the
// summary's shortest accepted length, 11, has its own test.
std::vector<ArrayCase> array_cases() {
  return {
      {"GitHubPullRequestSummary", reader<GitHubPullRequestSummary>(), px::pull_request(), 11},
      {"GitHubPullRequestCreateResult", reader<GitHubPullRequestCreateResult>(), px::create_result(), 4},
      {"GitHubPullRequestStatusResult", reader<GitHubPullRequestStatusResult>(), px::status_result(), 6},
      {"GitHubPullRequestCheckRun", reader<GitHubPullRequestCheckRun>(), px::check_run(), 6},
      {"GitHubPullRequestCheckSummary", reader<GitHubPullRequestCheckSummary>(), px::check_summary(), 8},
      {"GitHubPullRequestReview", reader<GitHubPullRequestReview>(), px::review(), 6},
      {"GitHubPullRequestReviewComment", reader<GitHubPullRequestReviewComment>(), px::review_comment(), 7},
      {"GitHubPullRequestReviewSummary", reader<GitHubPullRequestReviewSummary>(), px::review_summary(), 5},
      {"GitHubPullRequestFeedbackResult", reader<GitHubPullRequestFeedbackResult>(), px::feedback_result(), 8},
      {"GitHubTaskReviewResult", reader<GitHubTaskReviewResult>(), test_fixtures::review_result(), 5},
  };
}

// Array elements have no names, so a record is read purely by position. Each record is tried at
// its full length, one below the shortest that reads, and one above the full length, through both
// readers.
TEST(PullRequestRecords, ArrayFormsReadLikeTheObjectAndRefuseOtherLengths) {
  for (const auto& c : array_cases()) {
    SCOPED_TRACE(c.record);
    const size_t keys = c.full.size();
    const std::string object = c.read.argument(c.full);
    // This has to hold before the arrays mean anything: they are built from the fixture's values
    // in fixture order, so a missing or misplaced key would put later values in the wrong fields.
    // The assertion ends the test rather than letting misleading mismatches follow.
    ASSERT_EQ(object, c.full.dump()) << "the fixture is complete and in declared order";
    J exact = values_of(c.full);
    EXPECT_EQ(c.read.body(exact), object);
    EXPECT_EQ(c.read.argument(exact), object);

    // Keeps only the leading values. For the summary that is 11 - 1 = 10 of them, one fewer than
    // the reader accepts.
    J short_form = values_of(c.full, c.fewest - 1);
    // The message names the length received but the full key count, not the shortest accepted
    // length. A summary of 10 values reports "invalid length 10" beside the count of all its keys.
    const std::string too_short = fmt("invalid length {}, expected struct {} with {} elements", c.fewest - 1,
                                      c.record, keys);
    EXPECT_EQ(c.read.body(short_form), "error: " + too_short + " at line 1 column 1");
    EXPECT_EQ(c.read.argument(short_form), "error: " + too_short);

    // One extra null is enough to be refused, so surplus elements are an error here, while surplus
    // keys in the object form are dropped.
    J long_form = exact;
    long_form.push_back(nullptr);
    const std::string too_long = fmt("invalid length {}, expected fewer elements in array", keys + 1);
    EXPECT_EQ(c.read.body(long_form), "error: " + too_long + " at line 1 column 1");
    EXPECT_EQ(c.read.argument(long_form), "error: " + too_long);
  }
}

TEST(PullRequestRecords, SummaryArrayMayLeaveOffOnlyTheCompletionState) {
  // The first 11 values stop just before `completionState`, which comes last in declared order.
  // The reader fills it with "open", the same default the object form uses for a missing key.
  J ten_plus_one = values_of(px::pull_request(), 11);
  EXPECT_EQ(from_value<GitHubPullRequestSummary>(ten_plus_one),
            with(px::pull_request(), "completionState", "open").dump());
}

// One input with its expected outcome, where success and failure share a single string: a record
// that reads is compared by its written form, a refused one by its message.
struct ObjectCase {
  const char* name;
  Reader read;
  J input;
  std::string expected;  // the written form, or "error: …" as read from an argument
};

// The cases pin down which keys may be absent and which ranges apply. Absent nullable keys are
// written back as null, while a missing required key is named in the error; with both `title` and
// `htmlUrl` gone, `title` is reported because it is declared first. Ranges follow the field's
// type: -3 reads as a signed `number`, but -1 is refused for the unsigned `mergedAt`, and
// 3000000000 exceeds the i32 maximum of 2147483647 for `line`.
std::vector<ObjectCase> object_cases() {
  const auto summary = reader<GitHubPullRequestSummary>();
  const auto status = reader<GitHubPullRequestStatusResult>();
  const auto created = reader<GitHubPullRequestCreateResult>();
  const auto run = reader<GitHubPullRequestCheckRun>();
  const auto comment = reader<GitHubPullRequestReviewComment>();
  const auto review = reader<GitHubPullRequestReview>();
  const auto feedback = reader<GitHubPullRequestFeedbackResult>();
  const J pr = px::pull_request();
  // Serves as both input and expectation: the status case removes `activeTask` from it and keeps
  // the null `pullRequest`, then expects both keys back as null.
  J nulls_written = with(with(px::status_result(), "pullRequest", nullptr), "activeTask", nullptr);
  // Adds two keys the summary does not have, one holding an array and one an object, so that
  // dropping unknown keys is tried with nested values too. The expected output is the unchanged
  // `pr`.
  J strangers = with(pr, "labels", J::array({"bug"}));
  strangers["checks"] = J::object();
  return {
      {"missing completion state reads open", summary, without(pr, {"completionState"}),
       with(pr, "completionState", "open").dump()},
      {"null and absent merge time both write null", summary, with(without(pr, {"mergedAt"}), "closedAt", nullptr),
       with(with(pr, "mergedAt", nullptr), "closedAt", nullptr).dump()},
      {"unknown keys are dropped", summary, strangers, pr.dump()},
      {"negative number reads", summary, with(pr, "number", -3), with(pr, "number", -3).dump()},
      {"negative merge time is refused", summary, with(pr, "mergedAt", -1),
       "error: invalid value: integer `-1`, expected u64"},
      {"fractional id is refused", summary, with(pr, "id", 1.5),
       "error: invalid type: floating point `1.5`, expected i64"},
      {"missing address", summary, without(pr, {"htmlUrl"}), "error: missing field `htmlUrl`"},
      {"first missing key in declared order", summary, without(pr, {"htmlUrl", "title"}),
       "error: missing field `title`"},
      {"not an object", summary, J("pr"),
       "error: invalid type: string \"pr\", expected struct GitHubPullRequestSummary"},
      {"creation without created", created, without(px::create_result(), {"created"}),
       "error: missing field `created`"},
      {"creation without message", created, without(px::create_result(), {"message"}),
       "error: missing field `message`"},
      {"creation without pull request", created, with(px::create_result(), "pullRequest", nullptr),
       "error: invalid type: null, expected struct GitHubPullRequestSummary"},
      {"status with null pull request and no task", status, without(nulls_written, {"activeTask"}),
       nulls_written.dump()},
      {"status without done transition", status, without(px::status_result(), {"doneTransitioned"}),
       "error: missing field `doneTransitioned`"},
      {"run without conclusion", run, without(px::check_run(), {"conclusion"}),
       with(px::check_run(), "conclusion", nullptr).dump()},
      {"run without status", run, without(px::check_run(), {"status"}), "error: missing field `status`"},
      {"comment line beyond i32", comment, with(px::review_comment(), "line", 3000000000LL),
       "error: invalid value: integer `3000000000`, expected i32"},
      {"comment line -1 reads", comment, with(px::review_comment(), "line", -1),
       with(px::review_comment(), "line", -1).dump()},
      {"comment without path and line writes both as null", comment, without(px::review_comment(), {"path", "line"}),
       px::review_comment(nullptr, nullptr).dump()},
      {"review time as a date text", review, with(px::review(), "submittedAt", "2024-01-01"),
       "error: invalid type: string \"2024-01-01\", expected u64"},
      {"feedback without pull request", feedback, without(px::feedback_result(), {"pullRequest"}),
       with(px::feedback_result(), "pullRequest", nullptr).dump()},
      {"feedback with null connection", feedback, with(px::feedback_result(), "connection", nullptr),
       "error: invalid type: null, expected struct GitHubAppInstallationConnection"},
      {"feedback without warnings", feedback, without(px::feedback_result(), {"warnings"}),
       "error: missing field `warnings`"},
      {"one bad nested comment fails the whole answer", feedback,
       [] {
         // The bad comment is appended after the fixture's own, so a comment that reads well
         // before it does not save the answer: the error from the nested `id` becomes the result
         // for the whole feedback record.
         J f = px::feedback_result();
         f["reviews"]["comments"].push_back(with(px::review_comment(), "id", "x"));
         return f;
       }(),
       "error: invalid type: string \"x\", expected i64"},
  };
}

TEST(PullRequestRecords, ObjectFormsReadAndWriteBackInDeclaredOrder) {
  for (const auto& c : object_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read.argument(c.input), c.expected);
    // From a body the same, with the position where it failed.
    const std::string body = c.read.body(c.input);
    EXPECT_EQ(body.substr(0, c.expected.size()), c.expected);
  }
}

TEST(PullRequestRecords, ABodyRefusesARepeatedKey) {
  // The repeat has to be made in the text, because a parsed JSON object holds each key once and
  // could not carry it to the reader.
  std::string text = px::pull_request().dump();
  // Position 1 is just after the opening brace, so the inserted `title` is read first and the
  // fixture's own becomes the duplicate. The insertion is 12 characters long, so column 73 in the
  // error is column 61 of the unedited fixture text; changing the fixture's values ahead of
  // `title` moves it.
  text.insert(1, R"("title":"a",)");
  EXPECT_EQ(from_text<GitHubPullRequestSummary>(text), "error: duplicate field `title` at line 1 column 73");
}

// An unset `pullRequestNumber` is written as null and an empty `body` as "", so neither key
// disappears. The blanks in " u " must survive, as writing does not trim the user id.
TEST(PullRequestRecords, RequestsWriteEveryKeyInOrder) {
  EXPECT_EQ(write_compact(GitHubPullRequestStatusRequest{" u ", "acme/app", "task/7", "main", std::nullopt, 7}),
            R"({"userId":" u ","repositoryFullName":"acme/app","headBranch":"task/7","baseBranch":"main",)"
            R"("pullRequestNumber":null,"issueNumber":7})");
  EXPECT_EQ(write_compact(GitHubPullRequestCreateRequest{"u", "acme/app", "h", "b", "T", "", true}),
            R"({"userId":"u","repositoryFullName":"acme/app","headBranch":"h","baseBranch":"b","title":"T",)"
            R"("body":"","draft":true})");
}

}  // namespace
}  // namespace bv
