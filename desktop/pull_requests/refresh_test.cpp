// The status and feedback refreshes through brimvale-invoke, against the fake control plane.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/pull_request_fixtures.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/record_json.hpp"
#include "tests/support/signed_in_home.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace px = pr_fixtures;
namespace gx = test_fixtures;
using test::with;
using test::with_strangers;
using test::without;

// One refresh command with the texts its errors are built from. `label` opens the message for a
// refused status, `transport` the one for a lost connection and `parse` the one for an answer that
// does not read.
struct Refresh {
  const char* command;
  const char* route;
  const char* label;
  const char* transport;
  const char* parse;
  J answer;  // complete, in declared order
};

// The order matters to callers that index the list: status is first and feedback second.
std::vector<Refresh> refreshes() {
  return {{"github_active_task_pr_status_refresh", "/v1/integrations/github/pull-requests/status",
           "GitHub pull request status", "failed to refresh GitHub pull request status: ",
           "failed to parse GitHub pull request status: ", px::status_result()},
          {"github_active_task_pr_feedback_refresh", "/v1/integrations/github/pull-requests/feedback",
           "GitHub pull request feedback", "failed to refresh GitHub pull request feedback: ",
           "failed to parse GitHub pull request feedback: ", px::feedback_result()}};
}

// Gives each test a temporary home whose settings point at the fake control plane and whose
// session belongs to "user-1".
class PullRequestRefresh : public ::testing::Test {
 public:
  // Also called by hand between failure cases, where rewriting both files undoes a damaged
  // settings file or a removed session.
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    test::write_settings_file(home.data_dir(), fake.base_url());
    test::write_session_file(home.data_dir(), "user-1");
  }
  // The defaults carry stray blanks, capitals and a ".git" ending on purpose, so an ordinary call
  // also exercises the normalizing of names. Edits are applied last and replace whole values:
  // {"branchName": "-x"} overrides the padded " task/12 ".
  J args(J task_edits = J::object(), J base = " main ") {
    J task = gx::active_task();
    task["userId"] = " user-1 ";
    task["repositoryFullName"] = " Owner/Tool.git";
    task["branchName"] = " task/12 ";
    for (const auto& [k, v] : task_edits.items()) task[k] = v;
    return {{"activeTask", task}, {"baseBranch", base}};
  }

  test::TempHome home;
  test::FakeControlPlane fake;
  test::Invoker inv;
};

// The answer is sent in a reduced form with unknown keys added, and the command must give back the
// complete record. The files in the home are compared before and after, to show that a successful
// refresh stores nothing.
TEST_F(PullRequestRefresh, SendsTheLookupAndAnswersTheRecordInDeclaredOrder) {
  const auto before = test::files_under(home.data_dir());
  for (const auto& r : refreshes()) {
    SCOPED_TRACE(r.command);
    // Starts the request record afresh, so the count of one below belongs to this command alone.
    fake.reset();
    J sent = r.answer;
    // Leaves out a key with a default and, on the next line, a nullable one. They must come back
    // as "open" and null, in their declared places.
    sent["pullRequest"] = without(px::pull_request(), {"completionState"});
    sent.erase("activeTask");
    fake.route("POST", r.route, test::FakeResponse::json(200, with_strangers(sent).dump()));
    J expected = r.answer;
    expected["pullRequest"]["completionState"] = "open";
    expected["activeTask"] = nullptr;
    EXPECT_EQ(inv.call(r.command, args()).dump(), J({{"ok", expected}}).dump());

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // " Owner/Tool.git" arrives as "owner/tool" and both branches are trimmed, but `userId` keeps
    // its blanks. It still matches the session's "user-1", because only the session check trims
    // it.
    EXPECT_EQ(requests[0].body,
              R"({"userId":" user-1 ","repositoryFullName":"owner/tool","headBranch":"task/12","baseBranch":"main",)"
              R"("pullRequestNumber":null,"issueNumber":12})");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + test::kSessionToken);
  }
  EXPECT_EQ(test::files_under(home.data_dir()), before);
}

// A task without a pull request is a valid answer, not an error, and the task must not be lost
// because the field beside it is null.
TEST_F(PullRequestRefresh, ANullPullRequestBesideATaskPassesThrough) {
  for (const auto& r : refreshes()) {
    SCOPED_TRACE(r.command);
    J sent = with(r.answer, "pullRequest", nullptr);
    fake.route("POST", r.route, test::FakeResponse::json(200, sent.dump()));
    EXPECT_EQ(inv.call(r.command, args()).dump(), J({{"ok", sent}}).dump());
  }
}

// One way a refresh can fail. `arrange` prepares the files or the fake's answer, `args` builds the
// call, and `requests` is how many requests must reach the fake: 0 when the failure comes before
// sending, 1 when it comes from the answer or the connection.
struct Failure {
  const char* name;
  std::function<void(PullRequestRefresh&, const Refresh&)> arrange;
  std::function<J(PullRequestRefresh&)> args;
  std::function<std::string(const Refresh&)> error;  // the whole message, or its beginning
  bool prefix_only;
  size_t requests;
};

std::vector<Failure> failures() {
  auto plain = [](PullRequestRefresh& t) { return t.args(); };
  // Wraps a response maker as an `arrange` step. The maker receives the refresh under test, so a
  // case can derive its response from that command's own answer and route.
  auto answer = [](std::function<test::FakeResponse(const Refresh&)> make) {
    return [make](PullRequestRefresh& t, const Refresh& r) { t.fake.route("POST", r.route, make(r)); };
  };
  auto nothing = [](PullRequestRefresh&, const Refresh&) {};
  auto fixed = [](std::string text) { return [text](const Refresh&) { return text; }; };
  return {
      {"blank base branch", nothing, [](PullRequestRefresh& t) { return t.args(J::object(), "   "); },
       fixed("pull request base branch cannot be empty"), false, 0},
      {"head branch with a leading dash", nothing,
       [](PullRequestRefresh& t) { return t.args({{"branchName", "-x"}}); },
       fixed("pull request head branch cannot start with '-'"), false, 0},
      {"repository without owner", nothing,
       [](PullRequestRefresh& t) { return t.args({{"repositoryFullName", "tool"}}); },
       fixed("expected repository must use owner/repo format"), false, 0},
      {"damaged settings beat a blank base branch",
       [](PullRequestRefresh& t, const Refresh&) {
         // The lone brace is unfinished JSON. The call also passes an empty base branch, so
         // expecting the settings message proves that settings are read first.
         test::write_file(t.home.data_dir() / "control-plane-settings.json", "{");
       },
       [](PullRequestRefresh& t) { return t.args(J::object(), ""); }, fixed("failed to parse control plane settings: "),
       true, 0},
      {"no session",
       [](PullRequestRefresh& t, const Refresh&) { std::filesystem::remove(test::session_file(t.home.data_dir())); }, plain,
       fixed("No desktop session is available. Sign in again."), false, 0},
      {"404 with detail has no restart hint",
       answer([](const Refresh&) { return test::FakeResponse::json(404, R"({"error":"No pull request yet."})"); }),
       plain, [](const Refresh& r) { return std::string(r.label) + " returned 404 Not Found: No pull request yet."; },
       false, 1},
      {"403 without detail",
       answer([](const Refresh&) { return test::FakeResponse::text(403, ""); }), plain,
       [](const Refresh& r) {
         // With an empty response body there is no ": detail" part, and the connection hint
         // follows the status directly. The 404 case above has a detail and gets no hint.
         return std::string(r.label) +
                " returned 403 Forbidden The control-plane API refused this request. If you are using staging or "
                "production, connect the VPN and retry.";
       },
       false, 1},
      {"dropped connection",
       answer([](const Refresh&) {
         // The fake drops the connection after receiving the request, so the case still counts one
         // request although no answer comes back.
         test::FakeResponse dropped;
         dropped.drop = true;
         return dropped;
       }),
       plain, [](const Refresh& r) { return std::string(r.transport); }, true, 1},
      {"answer missing its message",
       answer([](const Refresh& r) { return test::FakeResponse::json(200, without(r.answer, {"message"}).dump()); }),
       plain, [](const Refresh& r) { return std::string(r.parse) + "missing field `message` at line 1 column "; }, true,
       1},
  };
}

TEST_F(PullRequestRefresh, FailuresAnswerOneMessageAndChangeNothing) {
  for (const auto& r : refreshes()) {
    for (const auto& f : failures()) {
      SCOPED_TRACE(std::string(r.command) + ": " + f.name);
      // Restores the files before `arrange` runs, since an earlier case may have damaged them;
      // without this, the removed session would make the later cases fail too early.
      SetUp();
      fake.reset();
      f.arrange(*this, r);
      // Taken after `arrange`, so that the case's own edits to the files are not mistaken for
      // changes made by the command.
      const auto before = test::files_under(home.data_dir());
      J answer = inv.call(r.command, f.args(*this));
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      const std::string error = answer["error"], expected = f.error(r);
      if (f.prefix_only) EXPECT_TRUE(error.starts_with(expected)) << error;
      else EXPECT_EQ(error, expected);
      EXPECT_EQ(fake.requests().size(), f.requests);
      EXPECT_EQ(test::files_under(home.data_dir()), before);
    }
  }
}

// The reader's reason must reach the user unchanged, between the command's parse prefix and the
// position in the body.
TEST_F(PullRequestRefresh, AnswersThatDoNotReadAreRefusedWithTheReadersMessage) {
  const Refresh status = refreshes()[0], feedback = refreshes()[1];
  J wide_line = px::feedback_result();
  // Above the i32 maximum of 2147483647, and nested two levels down, so one comment's bad line
  // number refuses the whole feedback answer.
  wide_line["reviews"]["comments"][0]["line"] = 3000000000LL;
  const std::vector<std::tuple<Refresh, J, std::string>> cases = {
      {status, without(status.answer, {"doneTransitioned"}), "missing field `doneTransitioned`"},
      {feedback, without(feedback.answer, {"warnings"}), "missing field `warnings`"},
      {feedback, without(feedback.answer, {"checks"}), "missing field `checks`"},
      {feedback, wide_line, "invalid value: integer `3000000000`, expected i32"},
  };
  for (const auto& [r, body, reason] : cases) {
    SCOPED_TRACE(reason);
    // Set again for each case, because the feedback cases share one route and each needs its own
    // body.
    fake.route("POST", r.route, test::FakeResponse::json(200, body.dump()));
    const std::string error = inv.call(r.command, args())["error"];
    // The column depends on the length of the fixture text, so the comparison stops just before
    // its number. The line is 1 because `dump()` writes the body without line breaks.
    EXPECT_TRUE(error.starts_with(std::string(r.parse) + reason + " at line 1 column ")) << error;
  }
}

}  // namespace
}  // namespace bv
