/*
 * Checks how the GitHub connection records are read from JSON and written back, both from raw text
 * and from an already parsed value. The usual path starts from a fixture object, changes a key or
 * cuts it to an array, and passes it to from_text or from_value. Both return one string, either
 * the record's compact written form or a message that starts with "error: ", so success and
 * failure can sit in the same table. The first tests put every entry of one shared table through
 * the same rules. The later ones pin defaults, nulls, integer widths and exact error wording for
 * single records. The tests change no shared state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/github_records.hpp"
#include "desktop/github/connection_records.hpp"
#include "tests/support/github_fixtures.hpp"
#include "tests/support/record_json.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace fx = test_fixtures;

using test::from_text;
using test::from_value;
using test::with;
using test::with_strangers;
using test::without;
// The record's values in declared order, cut to `n`.
J as_array(const J& object, size_t n) { return test::values_of(object, n); }
// Every object's keys in reverse order, all the way down.
J reversed(const J& v) {
  // The members are reversed one level at a time, and each value is reversed before it is stored.
  // For example, {"a":{"b":1,"c":2},"d":3} becomes {"d":3,"a":{"c":2,"b":1}}.
  if (v.is_object()) {
    J out = J::object();
    std::vector<std::pair<std::string, J>> items;
    for (const auto& [k, x] : v.items()) items.emplace_back(k, reversed(x));
    // This works because J is an ordered_json, which keeps keys in the order they were first
    // inserted. With the plain nlohmann::json type the keys would be sorted again, and the
    // reordered input would lose its purpose.
    for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = it->second;
    return out;
  }
  // Array elements keep their places because position carries meaning there; only the objects
  // inside them are turned round. So [{"a":1,"b":2},5] becomes [{"b":2,"a":1},5].
  if (v.is_array()) {
    J out = J::array();
    for (const auto& x : v) out.push_back(reversed(x));
    return out;
  }
  return v;
}

// One row of the table shared by the tests that hold for many records. The reader is stored behind
// a plain function signature, so rows for unrelated record types fit in one vector.
struct RecordCase {
  const char* name;
  std::function<std::string(std::string_view)> read_text_form;
  // Serves as both input and expected output. It must therefore hold each declared key, in
  // declared order, with a value that survives a read and a write unchanged. A fixture that leaves
  // out an optional key would fail, since the writer puts that key back as null.
  J full;
};

// Adding a row here puts a record under both the key order test and the array form test. The name
// is used just for the failure trace, while the template argument and the fixture have to describe
// the same record.
std::vector<RecordCase> every_record() {
  return {
      {"GitHubRepositorySelection", from_text<GitHubRepositorySelection>, fx::selection()},
      {"GitHubProjectAutomationPolicy", from_text<GitHubProjectAutomationPolicy>, fx::policy()},
      {"GitHubAppInstallationConnection", from_text<GitHubAppInstallationConnection>, fx::connection()},
      {"GitHubActiveTask", from_text<GitHubActiveTask>, fx::active_task()},
      {"GitHubReadyTask", from_text<GitHubReadyTask>, fx::ready_task()},
      {"GitHubTaskIntakeRule", from_text<GitHubTaskIntakeRule>, fx::rule()},
      {"GitHubTaskPollResult", from_text<GitHubTaskPollResult>, fx::poll_result()},
      {"GitHubTaskClaimResult", from_text<GitHubTaskClaimResult>, fx::claim_result()},
      {"GitHubTaskReviewResult", from_text<GitHubTaskReviewResult>, fx::review_result()},
      {"GitHubAppConnectStartResult", from_text<GitHubAppConnectStartResult>, fx::app_start_result()},
      {"GitHubAppConnectionStatus", from_text<GitHubAppConnectionStatus>, fx::app_status()},
      {"GitHubPersonalConnectStartResult", from_text<GitHubPersonalConnectStartResult>, fx::personal_start_result()},
      {"GitHubPersonalConnectionStatus", from_text<GitHubPersonalConnectionStatus>, fx::personal_status()},
      {"GitHubPersonalConnectionSummary", from_text<GitHubPersonalConnectionSummary>, fx::personal_summary()},
      {"GitHubRepositorySummary", from_text<GitHubRepositorySummary>, fx::repository_summary()},
      {"GitHubRepositoryListResult", from_text<GitHubRepositoryListResult>, fx::repository_list()},
      {"GitHubRepositorySelectResult", from_text<GitHubRepositorySelectResult>, fx::repository_select_result()},
      {"GitHubProjectSummary", from_text<GitHubProjectSummary>, fx::project_summary()},
      {"GitHubProjectListResult", from_text<GitHubProjectListResult>, fx::project_list()},
      {"GitHubProjectAutomationSaveResult", from_text<GitHubProjectAutomationSaveResult>,
       fx::automation_save_result()},
  };
}

// Key order in the input must not reach the output. Each record is read three times, from its own
// order, from the reversed order and with extra keys mixed in, and all three must give the same
// bytes.
TEST(GitHubRecords, EveryRecordIsWrittenInDeclaredOrderWhateverOrderItWasReadIn) {
  for (const auto& c : every_record()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read_text_form(c.full.dump()), c.full.dump());
    // The reversal goes into nested objects as well, so a record held inside another one has to
    // restore its own order too.
    EXPECT_EQ(c.read_text_form(reversed(c.full).dump()), c.full.dump());
    // Undeclared keys (also ones differing only in case) are skipped and not written back.
    EXPECT_EQ(c.read_text_form(with_strangers(c.full).dump()), c.full.dump());
  }
}

// Besides an object, a record can be read from a bare array whose values stand in declared order.
// The output is still the object form, which is why the expected text is the dump of the full
// object.
TEST(GitHubRecords, EveryRecordReadsFromTheArrayOfAllItsValues) {
  for (const auto& c : every_record()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read_text_form(as_array(c.full, c.full.size()).dump()), c.full.dump());
    // One value more than the record declares must be refused, not dropped, even when that value
    // is null. Undeclared keys in an object are ignored, so the two forms treat extra data
    // differently.
    J longer = as_array(c.full, c.full.size());
    longer.push_back(nullptr);
    // Only the prefix is compared because the rest of the message is not the point here. The input
    // is streamed to the failure output so that the offending array can be seen.
    EXPECT_TRUE(c.read_text_form(longer.dump()).starts_with("error: ")) << longer.dump();
  }
}

// Request bodies are only written here, never read back. Strings go out untouched, so the spaces
// around user-1 stay, and an empty optional is written as null instead of being left out.
TEST(GitHubRecords, RequestBodiesAreCompactInDeclaredOrderWithNulls) {
  EXPECT_EQ(write_compact(GitHubTaskReviewRequest{" user-1 ", std::nullopt}), R"({"userId":" user-1 ","issueNumber":null})");
  EXPECT_EQ(write_compact(GitHubTaskReviewRequest{"u", -5}), R"({"userId":"u","issueNumber":-5})");
  EXPECT_EQ(write_compact(GitHubTaskClaimRequest{"u", " item "}), R"({"userId":"u","projectItemId":" item "})");
  // The smallest 64-bit integer is built by subtraction because C++ has no negative literals:
  // 9223372036854775808 would have to fit a signed type before the minus is applied, and it does
  // not.
  EXPECT_EQ(write_compact(GitHubRepositorySelectRequest{"u", -9223372036854775807LL - 1}),
            R"({"userId":"u","repositoryId":-9223372036854775808})");
  EXPECT_EQ(write_compact(GitHubAppConnectRequest{"u"}), R"({"userId":"u"})");
  // The members are filled by position, and many neighbours are strings, so two swapped values
  // would still compile. Giving the ids different letters makes such a swap visible in the
  // expected text. The nullopt stands for the done status option and must come out as null.
  GitHubProjectAutomationSaveRequest save{"u", "p", "f", "r", "i", "v", std::nullopt, "main", "task/{n}", "octo",
                                          "gated", true, "afterPullRequest", "manual"};
  EXPECT_EQ(write_compact(save),
            R"({"userId":"u","projectId":"p","statusFieldId":"f","readyStatusOptionId":"r","inProgressStatusOptionId":"i",)"
            R"("reviewStatusOptionId":"v","doneStatusOptionId":null,"mainBranch":"main","branchNamePattern":"task/{n}",)"
            R"("assigneeLogin":"octo","pullRequestMode":"gated","pullRequestDraft":true,)"
            R"("reviewTransitionMode":"afterPullRequest","doneTransitionMode":"manual"})");
}

// ---- the automation policy ---------------------------------------------------------------------

J minimal_policy() {
  // Drops eight of the 22 keys, which leaves the 14 that have no fallback. Three of the dropped
  // keys and the assignee login come back as null, while the remaining four have real default
  // values.
  return without(fx::policy(), {"projectUrl", "doneStatusOptionId", "doneStatusName", "assigneeLogin", "pullRequestMode",
                                "pullRequestDraft", "reviewTransitionMode", "doneTransitionMode"});
}

// A default replaces a missing key and nothing else. An explicit null is accepted for a field that
// may be null, but it is an error for one that merely has a default. An empty string counts as a
// value and is kept.
TEST(GitHubRecords, PolicyDefaultsApplyOnlyToAbsentKeys) {
  // The full written form of a policy read from just its required keys. It is also parsed again
  // below to cut the array inputs, so its key order doubles as the declared order of the record.
  const std::string defaulted =
      R"({"projectId":"PVT_1","projectNumber":3,"projectTitle":"Board","projectUrl":null,"statusFieldId":"F1",)"
      R"("statusFieldName":"Status","readyStatusOptionId":"o1","readyStatusName":"Ready","inProgressStatusOptionId":"o2",)"
      R"("inProgressStatusName":"In Progress","reviewStatusOptionId":"o3","reviewStatusName":"Review",)"
      R"("doneStatusOptionId":null,"doneStatusName":null,"mainBranch":"main","branchNamePattern":"task/{number}",)"
      R"("updatedAt":1700000001,"assigneeLogin":null,"pullRequestMode":"gated","pullRequestDraft":true,)"
      R"("reviewTransitionMode":"afterPullRequest","doneTransitionMode":"manual"})";
  // Goes from 14 keys to 22. The absent projectUrl, doneStatusOptionId, doneStatusName and
  // assigneeLogin become null, and the last four fields become "gated", true, "afterPullRequest"
  // and "manual".
  EXPECT_EQ(from_value<GitHubProjectAutomationPolicy>(minimal_policy()), defaulted);
  // The 18 leading values of the array form, optional ones as null, take the same defaults.
  EXPECT_EQ(from_value<GitHubProjectAutomationPolicy>(as_array(J::parse(defaulted), 18)), defaulted);
  // The nineteenth value is pullRequestMode, given here as "gated", so only the three fields after
  // it still fall back to defaults. An array may stop at any of these lengths because the
  // defaulted fields come last.
  EXPECT_EQ(from_value<GitHubProjectAutomationPolicy>(as_array(J::parse(defaulted), 19)), defaulted);

  struct Case {
    J input;
    // Holds the whole message for a failure, or just the fragment of the written record that the
    // row is about.
    std::string expected;
  };
  // Each row changes the minimal policy in one respect. When two required keys are gone, the one
  // declared first is reported: without mainBranch and projectTitle the message names
  // projectTitle. Keys match by exact case, so ProjectId does not stand in for projectId. Number
  // checks separate kind from range: 3.0 is refused as a floating point although it is whole,
  // while 2147483648 is an integer that is one too large for i32. Cut to 17 values, the array
  // lacks assigneeLogin, which may be null but must be present in that form.
  const std::vector<Case> cases = {
      {with(minimal_policy(), "pullRequestDraft", false), "\"pullRequestDraft\":false"},
      {with(minimal_policy(), "pullRequestMode", ""), "\"pullRequestMode\":\"\""},
      {with(minimal_policy(), "doneStatusOptionId", nullptr), "\"doneStatusOptionId\":null"},
      {with(minimal_policy(), "branchNamePattern", ""), "\"branchNamePattern\":\"\""},
      {with(minimal_policy(), "pullRequestMode", nullptr), "error: invalid type: null, expected a string"},
      {with(minimal_policy(), "pullRequestDraft", nullptr), "error: invalid type: null, expected a boolean"},
      {with(minimal_policy(), "reviewTransitionMode", nullptr), "error: invalid type: null, expected a string"},
      {with(minimal_policy(), "doneTransitionMode", nullptr), "error: invalid type: null, expected a string"},
      {without(minimal_policy(), {"updatedAt"}), "error: missing field `updatedAt`"},
      {without(minimal_policy(), {"branchNamePattern"}), "error: missing field `branchNamePattern`"},
      {without(minimal_policy(), {"mainBranch", "projectTitle"}), "error: missing field `projectTitle`"},
      {with(without(minimal_policy(), {"projectId"}), "ProjectId", "PVT_1"), "error: missing field `projectId`"},
      {with(minimal_policy(), "updatedAt", -1), "error: invalid value: integer `-1`, expected u64"},
      {with(minimal_policy(), "updatedAt", 18446744073709551615ULL), "\"updatedAt\":18446744073709551615"},
      {with(minimal_policy(), "projectNumber", 2147483647), "\"projectNumber\":2147483647"},
      {with(minimal_policy(), "projectNumber", -2147483648LL), "\"projectNumber\":-2147483648"},
      {with(minimal_policy(), "projectNumber", 2147483648LL), "error: invalid value: integer `2147483648`, expected i32"},
      {with(minimal_policy(), "projectNumber", "3"), "error: invalid type: string \"3\", expected i32"},
      {with(minimal_policy(), "projectNumber", 3.0), "error: invalid type: floating point `3.0`, expected i32"},
      {as_array(J::parse(defaulted), 17),
       "error: invalid length 17, expected struct GitHubProjectAutomationPolicy with 22 elements"},
      {J("policy"), "error: invalid type: string \"policy\", expected struct GitHubProjectAutomationPolicy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    std::string got = from_value<GitHubProjectAutomationPolicy>(c.input);
    // Errors must match in full so that a change in wording is noticed, whereas a successful read
    // is searched for the fragment. On a mismatch the complete result is printed.
    if (c.expected.starts_with("error: ")) EXPECT_EQ(got, c.expected);
    else EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }
}

// The two ways of reading differ on a repeated key. Reading straight from text sees both
// occurrences and fails, while parsing to a value first settles the repetition before the record
// reader runs.
TEST(GitHubRecords, RepeatedKeysFailInTextAndKeepTheLastValueInAParsedValue) {
  std::string text = fx::policy().dump();
  // The dump ends with the closing brace, so inserting at size minus one adds the extra member
  // just inside the object.
  text.insert(text.size() - 1, R"(,"mainBranch":"main")");
  EXPECT_TRUE(from_text<GitHubProjectAutomationPolicy>(text).starts_with("error: duplicate field `mainBranch` at line 1"));
  auto node = json::parse(text, json::ParseMode::Value);
  // An ASSERT is used here and not an EXPECT because the next statement dereferences the result; a
  // failed parse has to end the test first.
  ASSERT_TRUE(node);
  EXPECT_TRUE(read_value<GitHubProjectAutomationPolicy>(*node).has_value());

  // Repeats the text check on a different record and with a different value, "again". The refusal
  // therefore depends on the key alone, not on whether the two values agree.
  std::string save = fx::automation_save_result().dump();
  save.insert(save.size() - 1, R"(,"message":"again")");
  EXPECT_TRUE(from_text<GitHubProjectAutomationSaveResult>(save).starts_with("error: duplicate field `message`"));
}

// ---- the active task ---------------------------------------------------------------------------

J minimal_task() { return without(fx::active_task(), {"issueBody", "url", "state", "assignees", "labels", "updatedAt"}); }

// The minimal task lacks six of the 19 keys, leaving 13 that are required. Of the absent ones,
// issueBody, url and updatedAt turn into null, state into "OPEN", and the two lists into empty
// lists.
TEST(GitHubRecords, ActiveTaskReadsWithItsDefaultsAndWritesAllNineteenKeys) {
  // As with the policy, this text is both the expected output and the source of the array inputs,
  // so the position of each key matters to the length checks below.
  const std::string defaulted =
      R"({"userId":"user-1","projectItemId":"PVTI_1","issueId":"I_1","repositoryFullName":"acme/app","number":12,)"
      R"("title":"Fix it","issueBody":null,"url":null,"statusName":"In Progress","statusOptionId":"o2",)"
      R"("assigneeLogin":"octo","branchName":"task/12","projectId":"PVT_1","projectTitle":"Board",)"
      R"("claimedAt":1700000004,"state":"OPEN","assignees":[],"labels":[],"updatedAt":null})";
  EXPECT_EQ(from_value<GitHubActiveTask>(minimal_task()), defaulted);
  EXPECT_EQ(from_text<GitHubActiveTask>(minimal_task().dump()), defaulted);
  // The shortest array form: the first 15 values.
  EXPECT_EQ(from_value<GitHubActiveTask>(as_array(J::parse(defaulted), 15)), defaulted);
  // These 15 values run up to claimedAt and include nulls for issueBody and url, which can be left
  // out as keys but hold a place in the array. The four fields after claimedAt take their
  // defaults. The value and the text reader must agree on this.
  EXPECT_EQ(from_text<GitHubActiveTask>(as_array(J::parse(defaulted), 15).dump()), defaulted);

  struct Case {
    J input;
    std::string expected;  // a piece of the written form, or the whole error
  };
  // The length in an error is the position where reading stopped, not always the size of the
  // input. With six values, issueBody in seventh place falls back to its default, and url in
  // eighth place then fails with seven fields passed, hence "invalid length 7". With 14 values the
  // reader stops at claimedAt and reports 14. Lists may be empty and may repeat entries, but they
  // may not be null, and each element is checked for its type. The last rows show that a scalar or
  // null in place of the record is named by its own type.
  const std::vector<Case> cases = {
      {with(minimal_task(), "issueBody", nullptr), "\"issueBody\":null"},
      {with(minimal_task(), "url", nullptr), "\"url\":null"},
      {with(minimal_task(), "updatedAt", nullptr), "\"updatedAt\":null"},
      {with(minimal_task(), "state", ""), "\"state\":\"\""},
      {with(minimal_task(), "title", "  spaced  "), "\"title\":\"  spaced  \""},
      {with(minimal_task(), "assignees", J::array({"a", "a", ""})), "\"assignees\":[\"a\",\"a\",\"\"]"},
      {with(minimal_task(), "state", nullptr), "error: invalid type: null, expected a string"},
      {with(minimal_task(), "assignees", nullptr), "error: invalid type: null, expected a sequence"},
      {with(minimal_task(), "labels", nullptr), "error: invalid type: null, expected a sequence"},
      {with(minimal_task(), "labels", J::array({1})), "error: invalid type: integer `1`, expected a string"},
      {with(minimal_task(), "number", -1), "\"number\":-1"},
      {with(minimal_task(), "number", 2147483648LL), "error: invalid value: integer `2147483648`, expected i32"},
      {with(minimal_task(), "number", -2147483649LL), "error: invalid value: integer `-2147483649`, expected i32"},
      {with(minimal_task(), "number", 12.0), "error: invalid type: floating point `12.0`, expected i32"},
      {with(minimal_task(), "claimedAt", 0), "\"claimedAt\":0"},
      {with(minimal_task(), "claimedAt", -1), "error: invalid value: integer `-1`, expected u64"},
      {without(minimal_task(), {"assigneeLogin"}), "error: missing field `assigneeLogin`"},
      {without(minimal_task(), {"branchName"}), "error: missing field `branchName`"},
      {without(minimal_task(), {"claimedAt"}), "error: missing field `claimedAt`"},
      {without(minimal_task(), {"title", "userId"}), "error: missing field `userId`"},
      {with(without(minimal_task(), {"userId"}), "user_id", "x"), "error: missing field `userId`"},
      {as_array(J::parse(defaulted), 6),
       "error: invalid length 7, expected struct GitHubActiveTask with 19 elements"},
      {as_array(J::parse(defaulted), 14),
       "error: invalid length 14, expected struct GitHubActiveTask with 19 elements"},
      {as_array(J::parse(defaulted), 16), "\"state\":\"OPEN\""},
      {J("task"), "error: invalid type: string \"task\", expected struct GitHubActiveTask"},
      {J(5), "error: invalid type: integer `5`, expected struct GitHubActiveTask"},
      {J(true), "error: invalid type: boolean `true`, expected struct GitHubActiveTask"},
      {J(nullptr), "error: invalid type: null, expected struct GitHubActiveTask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    std::string got = from_value<GitHubActiveTask>(c.input);
    // The fragment includes the key as well as the value, so a right value under a wrong key does
    // not pass.
    if (c.expected.starts_with("error: ")) EXPECT_EQ(got, c.expected);
    else EXPECT_NE(got.find(c.expected), std::string::npos) << got;
  }

  // All 19 values followed by one extra null. The value reader reports the total of 20 and has its
  // own wording for this case, different from that for an array that is too short.
  J twenty = as_array(fx::active_task(), 19);
  twenty.push_back(nullptr);
  EXPECT_EQ(from_value<GitHubActiveTask>(twenty), "error: invalid length 20, expected fewer elements in array");
  // The text reader is held only to failing here, since its message need not match that of the
  // value reader.
  EXPECT_TRUE(from_text<GitHubActiveTask>(twenty.dump()).starts_with("error: "));
}

// ---- the other records: a table of readings ------------------------------------------------------

struct Reading {
  const char* what;
  // Takes a parsed value, unlike the reader in RecordCase, which takes text. Messages from this
  // path carry no line or column, so they can be compared whole.
  std::function<std::string(const J&)> read;
  J input;
  std::string expected;  // a piece of the written form, or the whole error
};

// Hides the record type behind one signature, so that a single table can mix readings of different
// records. The type has to be named in each row because it cannot be deduced from the input.
template <class T>
std::function<std::string(const J&)> reader() {
  return [](const J& v) { return from_value<T>(v); };
}

// Covers which fields of each record are required, which may be null, and how errors from nested
// records surface. Rows are independent, so a new one can go anywhere in the table.
TEST(GitHubRecords, ReadingsOfTheConnectionRepositoryProjectAndResultRecords) {
  // Keeps five of the twelve keys: userId, installationId, setupAction, verificationStatus and
  // connectedAt. Rows that remove one more key from it test exactly that requirement.
  const J connection_min = without(fx::connection(), {"accountLogin", "accountType", "repositorySelection", "verifiedAt",
                                                      "lastVerificationError", "selectedRepository",
                                                      "projectAutomationPolicy"});
  // The complete ready task in array form. It is placed inside a poll result further down to show
  // that a nested record may also be an array and is written back as an object.
  const J ready_array = as_array(fx::ready_task(), 14);
  // Keeps id, number, title and closed, the four keys a board cannot do without.
  const J summary_min = without(fx::project_summary(), {"issueBody", "url", "statusField"});
  // The same name can follow different rules in different records. activeTask may be absent from a
  // poll or release answer but is required in a claim, and preferredAssigneeLogin may be absent
  // from the project list but not from the save answer. An error inside a nested record comes out
  // unchanged, with no path to the outer one: a policy without updatedAt fails the whole
  // connection with "missing field `updatedAt`". A board of three values reports length 4 because
  // issueBody takes its default before url fails. A mode can be a string or an object with the
  // variant as its only key and null as its value.
  const std::vector<Reading> readings = {
      // the connection
      {"minimal connection", reader<GitHubAppInstallationConnection>(), connection_min,
       R"({"userId":"user-1","installationId":42,"setupAction":"install","verificationStatus":"verified",)"
       R"("connectedAt":1700000002,"accountLogin":null,"accountType":null,"repositorySelection":null,)"
       R"("verifiedAt":null,"lastVerificationError":null,"selectedRepository":null,"projectAutomationPolicy":null})"},
      {"connection without installationId", reader<GitHubAppInstallationConnection>(),
       without(connection_min, {"installationId"}), "error: missing field `installationId`"},
      {"connection without connectedAt", reader<GitHubAppInstallationConnection>(),
       without(connection_min, {"connectedAt"}), "error: missing field `connectedAt`"},
      {"installationId -1", reader<GitHubAppInstallationConnection>(), with(connection_min, "installationId", -1),
       "\"installationId\":-1"},
      {"installationId past i64", reader<GitHubAppInstallationConnection>(),
       with(connection_min, "installationId", 9223372036854775808ULL),
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"installationId 1.0", reader<GitHubAppInstallationConnection>(), with(connection_min, "installationId", 1.0),
       "error: invalid type: floating point `1.0`, expected i64"},
      {"verifiedAt -1", reader<GitHubAppInstallationConnection>(), with(connection_min, "verifiedAt", -1),
       "error: invalid value: integer `-1`, expected u64"},
      {"connection as 11 values", reader<GitHubAppInstallationConnection>(), as_array(fx::connection(), 11),
       "error: invalid length 11, expected struct GitHubAppInstallationConnection with 12 elements"},
      {"policy inside a connection", reader<GitHubAppInstallationConnection>(),
       with(connection_min, "projectAutomationPolicy", minimal_policy()), "\"pullRequestMode\":\"gated\""},
      {"broken policy inside a connection", reader<GitHubAppInstallationConnection>(),
       with(connection_min, "projectAutomationPolicy", without(minimal_policy(), {"updatedAt"})),
       "error: missing field `updatedAt`"},
      // the selection
      {"selection as 8 values with nulls", reader<GitHubRepositorySelection>(),
       J::parse(R"([7,"acme","app","acme/app",null,false,null,3])"),
       R"({"id":7,"owner":"acme","name":"app","fullName":"acme/app","htmlUrl":null,"private":false,)"
       R"("defaultBranch":null,"selectedAt":3})"},
      {"selection as 7 values", reader<GitHubRepositorySelection>(), as_array(fx::selection(), 7),
       "error: invalid length 7, expected struct GitHubRepositorySelection with 8 elements"},
      {"selection without private", reader<GitHubRepositorySelection>(), without(fx::selection(), {"private"}),
       "error: missing field `private`"},
      {"selection id -5", reader<GitHubRepositorySelection>(), with(fx::selection(), "id", -5), "\"id\":-5"},
      {"selectedAt -1", reader<GitHubRepositorySelection>(), with(fx::selection(), "selectedAt", -1),
       "error: invalid value: integer `-1`, expected u64"},
      // repositories
      {"summary without optional keys", reader<GitHubRepositorySummary>(),
       without(fx::repository_summary(), {"htmlUrl", "defaultBranch", "description"}),
       R"("private":true,"htmlUrl":null,"defaultBranch":null,"description":null,"archived":false)"},
      {"summary without archived and disabled", reader<GitHubRepositorySummary>(),
       without(fx::repository_summary(), {"disabled", "archived"}), "error: missing field `archived`"},
      {"repository list with only its required keys", reader<GitHubRepositoryListResult>(),
       J::parse(R"({"message":"none","repositories":[],"verificationConfigured":false,"appConfigured":true})"),
       R"({"appConfigured":true,"verificationConfigured":false,"connection":null,"repositories":[],)"
       R"("selectedRepository":null,"message":"none"})"},
      {"repository list with repositories null", reader<GitHubRepositoryListResult>(),
       with(fx::repository_list(), "repositories", nullptr), "error: invalid type: null, expected a sequence"},
      {"repository list with a broken summary", reader<GitHubRepositoryListResult>(),
       with(fx::repository_list(), "repositories", J::array({without(fx::repository_summary(), {"disabled"})})),
       "error: missing field `disabled`"},
      {"select answer with selection null", reader<GitHubRepositorySelectResult>(),
       with(fx::repository_select_result(), "selectedRepository", nullptr),
       "error: invalid type: null, expected struct GitHubRepositorySelection"},
      {"select answer without connection", reader<GitHubRepositorySelectResult>(),
       without(fx::repository_select_result(), {"connection"}), "error: missing field `connection`"},
      {"select answer as 2 values", reader<GitHubRepositorySelectResult>(),
       as_array(fx::repository_select_result(), 2),
       "error: invalid length 2, expected struct GitHubRepositorySelectResult with 3 elements"},
      // projects
      {"board without optional keys", reader<GitHubProjectSummary>(), summary_min,
       R"({"id":"PVT_1","number":3,"title":"Board","issueBody":null,"url":null,"closed":false,"statusField":null})"},
      {"board with statusField null", reader<GitHubProjectSummary>(), with(summary_min, "statusField", nullptr),
       "\"statusField\":null"},
      {"board with closed null", reader<GitHubProjectSummary>(), with(summary_min, "closed", nullptr),
       "error: invalid type: null, expected a boolean"},
      {"board without closed", reader<GitHubProjectSummary>(), without(summary_min, {"closed"}),
       "error: missing field `closed`"},
      {"board as 3 values", reader<GitHubProjectSummary>(), as_array(fx::project_summary(), 3),
       "error: invalid length 4, expected struct GitHubProjectSummary with 7 elements"},
      {"board as 6 values", reader<GitHubProjectSummary>(), as_array(fx::project_summary(), 6),
       "error: invalid length 6, expected struct GitHubProjectSummary with 7 elements"},
      {"status field with no options", reader<GitHubProjectStatusField>(),
       J::parse(R"({"id":"F","name":"Status","options":[]})"), R"({"id":"F","name":"Status","options":[]})"},
      {"status field with options null", reader<GitHubProjectStatusField>(),
       J::parse(R"({"id":"F","name":"Status","options":null})"), "error: invalid type: null, expected a sequence"},
      {"status option without name", reader<GitHubProjectListResult>(),
       with(fx::project_list(), "projects",
            J::array({with(summary_min, "statusField", J::parse(R"({"id":"F","name":"S","options":[{"id":"o"}]})"))})),
       "error: missing field `name`"},
      {"project list without policy and assignee", reader<GitHubProjectListResult>(),
       without(fx::project_list(), {"automationPolicy", "preferredAssigneeLogin"}),
       R"("automationPolicy":null,"preferredAssigneeLogin":null,"message":"1 board"})"},
      {"project list without message", reader<GitHubProjectListResult>(), without(fx::project_list(), {"message"}),
       "error: missing field `message`"},
      {"project list with no boards", reader<GitHubProjectListResult>(),
       with(fx::project_list(), "projects", J::array()), "\"projects\":[]"},
      {"save answer without preferredAssigneeLogin", reader<GitHubProjectAutomationSaveResult>(),
       without(fx::automation_save_result(), {"preferredAssigneeLogin"}),
       "error: missing field `preferredAssigneeLogin`"},
      {"save answer with preferredAssigneeLogin null", reader<GitHubProjectAutomationSaveResult>(),
       with(fx::automation_save_result(), "preferredAssigneeLogin", nullptr),
       "error: invalid type: null, expected a string"},
      {"save answer with empty preferredAssigneeLogin", reader<GitHubProjectAutomationSaveResult>(),
       with(fx::automation_save_result(), "preferredAssigneeLogin", ""), "\"preferredAssigneeLogin\":\"\""},
      // tasks
      {"ready task without state", reader<GitHubReadyTask>(), without(fx::ready_task(), {"state"}),
       "error: missing field `state`"},
      {"ready task without labels", reader<GitHubReadyTask>(), without(fx::ready_task(), {"labels"}),
       "error: missing field `labels`"},
      {"ready task without optional keys", reader<GitHubReadyTask>(),
       without(fx::ready_task(), {"issueBody", "url", "updatedAt"}),
       R"("title":"Next","issueBody":null,"url":null,"state":"OPEN")"},
      {"ready task as 13 values", reader<GitHubReadyTask>(), as_array(fx::ready_task(), 13),
       "error: invalid length 13, expected struct GitHubReadyTask with 14 elements"},
      {"poll with empty lists and no active task", reader<GitHubTaskPollResult>(),
       with(with(without(fx::poll_result(), {"activeTask"}), "rules", J::array()), "tasks", J::array()),
       R"("assigneeLogin":"octo","rules":[],"tasks":[],"activeTask":null,"polledAt":1700000006)"},
      {"poll with active task null", reader<GitHubTaskPollResult>(), with(fx::poll_result(), "activeTask", nullptr),
       "\"activeTask\":null"},
      {"poll with a ready task as an array", reader<GitHubTaskPollResult>(),
       with(fx::poll_result(), "tasks", J::array({ready_array})), fx::ready_task().dump()},
      {"poll with a ready task of number 1.5", reader<GitHubTaskPollResult>(),
       with(fx::poll_result(), "tasks", J::array({with(fx::ready_task(), "number", 1.5)})),
       "error: invalid type: floating point `1.5`, expected i32"},
      {"poll with polledAt -1", reader<GitHubTaskPollResult>(), with(fx::poll_result(), "polledAt", -1),
       "error: invalid value: integer `-1`, expected u64"},
      {"poll with connection null", reader<GitHubTaskPollResult>(), with(fx::poll_result(), "connection", nullptr),
       "error: invalid type: null, expected struct GitHubAppInstallationConnection"},
      {"poll with rules null", reader<GitHubTaskPollResult>(), with(fx::poll_result(), "rules", nullptr),
       "error: invalid type: null, expected a sequence"},
      {"poll without polledAt", reader<GitHubTaskPollResult>(), without(fx::poll_result(), {"polledAt"}),
       "error: missing field `polledAt`"},
      {"claim without active task", reader<GitHubTaskClaimResult>(), without(fx::claim_result(), {"activeTask"}),
       "error: missing field `activeTask`"},
      {"claim with active task null", reader<GitHubTaskClaimResult>(), with(fx::claim_result(), "activeTask", nullptr),
       "error: invalid type: null, expected struct GitHubActiveTask"},
      {"claim as 3 values", reader<GitHubTaskClaimResult>(), as_array(fx::claim_result(), 3),
       "error: invalid length 3, expected struct GitHubTaskClaimResult with 4 elements"},
      {"claim with an active task of 15 values", reader<GitHubTaskClaimResult>(),
       with(fx::claim_result(), "activeTask", as_array(fx::active_task(), 15)),
       R"("claimedAt":1700000004,"state":"OPEN","assignees":[],"labels":[],"updatedAt":null})"},
      {"release without active task", reader<GitHubTaskReviewResult>(), without(fx::review_result(), {"activeTask"}),
       R"("activeTask":null,"transitioned":true,"message":"Moved"})"},
      {"release without transitioned", reader<GitHubTaskReviewResult>(),
       without(fx::review_result(), {"transitioned"}), "error: missing field `transitioned`"},
      // App and personal connections
      {"start with configured null", reader<GitHubAppConnectStartResult>(),
       with(fx::app_start_result(), "configured", nullptr), "error: invalid type: null, expected a boolean"},
      {"start without setupUrl", reader<GitHubAppConnectStartResult>(), without(fx::app_start_result(), {"setupUrl"}),
       "error: missing field `setupUrl`"},
      {"status without connection", reader<GitHubAppConnectionStatus>(), without(fx::app_status(), {"connection"}),
       R"("verificationConfigured":false,"connection":null,"message":"Connected"})"},
      {"status without message", reader<GitHubAppConnectionStatus>(), without(fx::app_status(), {"message"}),
       "error: missing field `message`"},
      {"personal start without authorization address", reader<GitHubPersonalConnectStartResult>(),
       with(without(fx::personal_start_result(), {"authorizationUrl"}), "configured", false),
       R"({"configured":false,"authorizationUrl":null,"callbackUrl")"},
      {"personal start without callbackUrl", reader<GitHubPersonalConnectStartResult>(),
       without(fx::personal_start_result(), {"callbackUrl"}), "error: missing field `callbackUrl`"},
      {"personal summary without optional keys", reader<GitHubPersonalConnectionSummary>(),
       without(fx::personal_summary(), {"name", "avatarUrl", "htmlUrl", "scope", "expiresAt", "lastError"}),
       R"({"userId":"user-1","gitHubUserId":99,"login":"octo","name":null,"avatarUrl":null,"htmlUrl":null,)"
       R"("tokenType":"bearer","scope":null,"connectedAt":10,"expiresAt":null,"lastError":null})"},
      {"personal summary as 10 values", reader<GitHubPersonalConnectionSummary>(),
       as_array(fx::personal_summary(), 10),
       "error: invalid length 10, expected struct GitHubPersonalConnectionSummary with 11 elements"},
      {"personal summary with negative user id", reader<GitHubPersonalConnectionSummary>(),
       with(fx::personal_summary(), "gitHubUserId", -3), "\"gitHubUserId\":-3"},
      {"personal summary with expiresAt 1.5", reader<GitHubPersonalConnectionSummary>(),
       with(fx::personal_summary(), "expiresAt", 1.5), "error: invalid type: floating point `1.5`, expected u64"},
      {"personal status whose connection lacks tokenType", reader<GitHubPersonalConnectionStatus>(),
       with(fx::personal_status(), "connection", without(fx::personal_summary(), {"tokenType"})),
       "error: missing field `tokenType`"},
      {"personal status with connection null", reader<GitHubPersonalConnectionStatus>(),
       with(fx::personal_status(), "connection", nullptr), "\"connection\":null"},
      // the connection mode
      {"mode as an array", reader<GitHubConnectionModeState>(), J::parse(R"(["localPrivate",5])"),
       R"({"mode":"localPrivate","updatedAt":5})"},
      {"mode as an array of one", reader<GitHubConnectionModeState>(), J::parse(R"(["localPrivate"])"),
       "error: invalid length 1, expected struct GitHubConnectionModeState with 2 elements"},
      {"mode as a unit map", reader<GitHubConnectionModeState>(),
       J::parse(R"({"mode":{"organizationApp":null},"updatedAt":0})"), R"({"mode":"organizationApp","updatedAt":0})"},
      {"mode in another case", reader<GitHubConnectionModeState>(),
       J::parse(R"({"mode":"PersonalAuthorization","updatedAt":0})"),
       "error: unknown variant `PersonalAuthorization`, expected one of `organizationApp`, `personalAuthorization`, "
       "`localPrivate`"},
      {"mode without updatedAt", reader<GitHubConnectionModeState>(), J::parse(R"({"mode":"localPrivate"})"),
       "error: missing field `updatedAt`"},
  };
  // The description is used as the trace, not the input, because one record type appears in many
  // rows and its dump would say little about what is being tested.
  for (const auto& r : readings) {
    SCOPED_TRACE(r.what);
    std::string got = r.read(r.input);
    if (r.expected.starts_with("error: ")) EXPECT_EQ(got, r.expected);
    else EXPECT_NE(got.find(r.expected), std::string::npos) << got;
  }
}

// The record's text with `key` holding `raw` exactly as written (numbers past any C++ type too).
std::string with_raw(J v, std::string_view key, std::string_view raw) {
  // A marker string is stored first because a number kept in J would be rewritten on output: 1e3
  // would be dumped as 1000.0, and an integer beyond 64 bits would turn into a rounded floating
  // point. The record is a by-value copy, so the caller's one stays as it was.
  v[std::string(key)] = "@@raw@@";
  std::string text = v.dump();
  // Nine characters are replaced, the seven of the marker and its two quotes, so that the raw text
  // lands unquoted: {"id":"@@raw@@"} with 1e3 becomes {"id":1e3}. A raw value that should be a
  // string has to bring its own quotes. The first match is taken, so the marker must not occur
  // earlier in the record.
  text.replace(text.find("\"@@raw@@\""), 9, raw);
  return text;
}

// Checks the limits on text, where a number can be larger than any type J can hold. The outcome
// depends on whether the number fits 64 bits at all, and then on whether it fits the declared
// field.
TEST(GitHubRecords, IntegersAreReadFromAnswerTextByTheirDeclaredWidth) {
  struct Case {
    const char* what;
    std::function<std::string(std::string_view)> read;
    J record;
    const char* key;
    // Kept as source text because several of these values could not be written as a C++ integer.
    const char* raw;
    std::string expected;  // the value as written back, or the error without its position ("*": the
                           // reader's own wording of a number it could not take as an integer)
  };
  // A number that fits a 64-bit integer but not its field is an invalid value: 9223372036854775808
  // still fits u64, so an i64 field reports it as an integer out of range. One step past u64,
  // 18446744073709551616 no longer fits and is reported as a floating point, that is, as the wrong
  // type. The same happens to -9223372036854775809 below i64 and to anything with an exponent,
  // even 1e3, whose value is whole.
  const std::vector<Case> cases = {
      {"installationId i64 min", from_text<GitHubAppInstallationConnection>, fx::connection(), "installationId",
       "-9223372036854775808", "-9223372036854775808"},
      {"installationId i64 max", from_text<GitHubAppInstallationConnection>, fx::connection(), "installationId",
       "9223372036854775807", "9223372036854775807"},
      {"installationId below i64", from_text<GitHubAppInstallationConnection>, fx::connection(), "installationId",
       "-9223372036854775809", "error: invalid type: floating point `*`, expected i64"},
      {"installationId with an exponent", from_text<GitHubAppInstallationConnection>, fx::connection(),
       "installationId", "1e3", "error: invalid type: floating point `*`, expected i64"},
      {"connectedAt u64 max", from_text<GitHubAppInstallationConnection>, fx::connection(), "connectedAt",
       "18446744073709551615", "18446744073709551615"},
      {"connectedAt past u64", from_text<GitHubAppInstallationConnection>, fx::connection(), "connectedAt",
       "18446744073709551616", "error: invalid type: floating point `*`, expected u64"},
      {"repository id i64 min", from_text<GitHubRepositorySummary>, fx::repository_summary(), "id",
       "-9223372036854775808", "-9223372036854775808"},
      {"GitHub user id past i64", from_text<GitHubPersonalConnectionSummary>, fx::personal_summary(), "gitHubUserId",
       "9223372036854775808", "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"expiresAt u64 max", from_text<GitHubPersonalConnectionSummary>, fx::personal_summary(), "expiresAt",
       "18446744073709551615", "18446744073709551615"},
      {"ready task number i32 min", from_text<GitHubReadyTask>, fx::ready_task(), "number", "-2147483648",
       "-2147483648"},
      {"ready task number below i32", from_text<GitHubReadyTask>, fx::ready_task(), "number", "-2147483649",
       "error: invalid value: integer `-2147483649`, expected i32"},
      {"ready task updatedAt -1", from_text<GitHubReadyTask>, fx::ready_task(), "updatedAt", "-1",
       "error: invalid value: integer `-1`, expected u64"},
      {"board number i32 max", from_text<GitHubProjectSummary>, fx::project_summary(), "number", "2147483647",
       "2147483647"},
      {"board number as text", from_text<GitHubProjectSummary>, fx::project_summary(), "number", "\"3\"",
       "error: invalid type: string \"3\", expected i32"},
      {"polledAt u64 max", from_text<GitHubTaskPollResult>, fx::poll_result(), "polledAt", "18446744073709551615",
       "18446744073709551615"},
      {"polledAt 1.0", from_text<GitHubTaskPollResult>, fx::poll_result(), "polledAt", "1.0",
       "error: invalid type: floating point `1.0`, expected u64"},
      {"selectedAt u64 max", from_text<GitHubRepositorySelection>, fx::selection(), "selectedAt",
       "18446744073709551615", "18446744073709551615"},
      {"active task claimedAt past u64", from_text<GitHubActiveTask>, fx::active_task(), "claimedAt",
       "18446744073709551616", "error: invalid type: floating point `*`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = c.read(with_raw(c.record, c.key, c.raw));
    if (c.expected.starts_with("error: ")) {
      // Cuts off the position, which depends on where the field lies in the fixture. If a message
      // has no position, find returns npos and substr keeps the whole text.
      const std::string message = got.substr(0, got.find(" at line "));
      // The star is looked up in the expectation, not in the message. It splits the expected text
      // into a fixed start and a fixed end around the number, whose digits are not compared
      // because the reader may print a rounded form.
      const size_t star = c.expected.find('*');
      if (star == std::string::npos) {
        EXPECT_EQ(message, c.expected);
      } else {
        EXPECT_TRUE(message.starts_with(c.expected.substr(0, star))) << message;
        // With "floating point `*`, expected u64" this half requires the message to end in "`,
        // expected u64", so the declared type is still checked exactly.
        EXPECT_TRUE(message.ends_with(c.expected.substr(star + 1))) << message;
      }
    } else {
      // Searching for the quoted key and the value together ties the digits to the right field.
      // For installationId the fragment is "installationId":9223372036854775807, which also shows
      // that no precision was lost on the way through.
      EXPECT_NE(got.find(fmt("\"{}\":{}", c.key, c.expected)), std::string::npos) << got;
    }
  }
}

// After the record, only white space may follow. This matters for answers that arrive as text,
// since a reader that stopped at the closing brace would accept a damaged or doubled answer.
TEST(GitHubRecords, AnswerReadFromTextMustEndAfterTheValue) {
  // A space and a line break at the end are fine, and the result starts with a brace because it is
  // the written record and not an error.
  EXPECT_TRUE(from_text<GitHubTaskIntakeRule>(fx::rule().dump() + " \n").starts_with("{"));
  // A second complete JSON value is refused even though each of the two would be valid alone.
  EXPECT_TRUE(from_text<GitHubTaskIntakeRule>(fx::rule().dump() + " {}").starts_with("error: "));
  EXPECT_TRUE(from_text<GitHubTaskIntakeRule>(fx::rule().dump() + "x").starts_with("error: "));
}

}  // namespace
}  // namespace bv
