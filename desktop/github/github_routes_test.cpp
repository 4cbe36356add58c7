// The GitHub commands against the fake control plane, through brimvale-invoke.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "desktop/github/github_routes.hpp"
#include "tests/support/github_fixtures.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/record_json.hpp"
#include "tests/support/route_messages.hpp"
#include "tests/support/signed_in_home.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace fx = test_fixtures;

// The same token is written into the session file by the opener test and expected back after
// "Bearer " in the Authorization header.
constexpr const char* kToken = test::kSessionToken;

using test::files_under;
using test::with;
using test::with_strangers;
using test::without;

// Gives each test its own home directory, control plane and invoker, with settings and a session
// for user-1 already in place. Tests then overwrite the session or settings to reach the refusal
// paths.
class GitHubRoutes : public ::testing::Test {
 protected:
  // The server has to be up before its base URL is written into the settings. The assertion ends
  // the test here otherwise, so later failures are not mistaken for route errors.
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    write_settings(fake.base_url());
    write_session("user-1", test::kFarFuture);
  }

  void write_settings(const std::string& api_url) { test::write_settings_file(home.data_dir(), api_url); }
  // Also called in the middle of a test to replace the session, for example with another user or
  // with an expiry that has passed.
  void write_session(const std::string& user_id, std::uint64_t expires_at) {
    test::write_session_file(home.data_dir(), user_id, expires_at);
  }
  // Returns what the invoker recorded instead of opening a browser, one "open <address>" line per
  // call. A file that does not exist reads as "", so an empty result means nothing was opened.
  std::string opened() {
    fs::path f = home.root() / "opened.txt";
    return fs::exists(f) ? test::read_file(f) : "";
  }

  // Has to stay declared before `inv`, whose initializer calls `home.root()`; members are built in
  // declaration order.
  test::TempHome home;
  test::FakeControlPlane fake;
  // The environment variable names the record file that `opened()` reads, so both places must use
  // the same file name.
  test::Invoker inv{std::map<std::string, std::string>{{"BRIMVALE_INVOKE_RECORD", (home.root() / "opened.txt").string()}}};
};

// One command with the request it must produce and the answer it must return. `args` is what the
// caller passes and `body` is the exact text expected on the wire.
struct RouteCase {
  const char* command;
  J args;
  const char* method;
  // Written with the leading slash, as the server sees it; the route constants leave it out.
  const char* path;
  std::string body;  // "" for GET and DELETE
  J answer;          // full record, every key present
};

// Builds the table that the tests loop over. Two of them pair it by index with their own message
// lists, so a new command has to be added at the same position in all three. User ids are padded
// with spaces to show that the session guard accepts the trimmed form while the request carries
// the original.
std::vector<RouteCase> every_route() {
  // The leading space in `projectId` has to survive into the body, which shows that arguments are
  // not trimmed on the way.
  J save_args = J::parse(R"({"userId":" user-1 ","projectId":" PVT_1","statusFieldId":"F1","readyStatusOptionId":"o1",)"
                         R"("inProgressStatusOptionId":"o2","reviewStatusOptionId":"o3","doneStatusOptionId":"o4",)"
                         R"("mainBranch":"main","branchNamePattern":"task/{number}","assigneeLogin":"octo",)"
                         R"("pullRequestMode":"gated","pullRequestDraft":false,"reviewTransitionMode":"afterPullRequest",)"
                         R"("doneTransitionMode":"manual"})");
  // With `configured` false the start commands return their answer without opening an address, so
  // they can run in the same loop as the other commands.
  J start_off = with(fx::app_start_result(), "configured", false);
  J personal_off = with(fx::personal_start_result(), "configured", false);
  // Bodies are compared as text, so key order counts. Negative ids such as -7 and -5 must pass
  // through unchanged, and the unclaim case leaves out `issueNumber` to show that it is sent as
  // null rather than dropped.
  return {
      {"github_connection_status", {{"userId", " user-1 "}}, "GET", "/v1/integrations/github/app/status", "",
       fx::app_status()},
      {"github_connection_reset", {{"userId", " user-1 "}}, "DELETE", "/v1/integrations/github/app/connection", "",
       fx::app_status()},
      {"github_connection_start", {{"userId", " user-1 "}}, "POST", "/v1/integrations/github/app/start",
       R"({"userId":" user-1 "})", start_off},
      {"github_personal_connection_status", {{"userId", " user-1 "}}, "GET", "/v1/integrations/github/personal/status",
       "", fx::personal_status()},
      {"github_personal_connection_start", {{"userId", " user-1 "}}, "POST", "/v1/integrations/github/personal/start",
       R"({"userId":" user-1 "})", personal_off},
      {"github_repositories_list", {{"userId", " user-1 "}}, "GET", "/v1/integrations/github/repositories", "",
       fx::repository_list()},
      {"github_repository_select", {{"userId", " user-1 "}, {"repositoryId", -7}}, "POST",
       "/v1/integrations/github/repository-selection", R"({"userId":" user-1 ","repositoryId":-7})",
       fx::repository_select_result()},
      {"github_projects_list", {{"userId", " user-1 "}}, "GET", "/v1/integrations/github/projects", "",
       fx::project_list()},
      {"github_project_automation_save", save_args, "POST", "/v1/integrations/github/project-automation",
       R"({"userId":" user-1 ","projectId":" PVT_1","statusFieldId":"F1","readyStatusOptionId":"o1",)"
       R"("inProgressStatusOptionId":"o2","reviewStatusOptionId":"o3","doneStatusOptionId":"o4","mainBranch":"main",)"
       R"("branchNamePattern":"task/{number}","assigneeLogin":"octo","pullRequestMode":"gated","pullRequestDraft":false,)"
       R"("reviewTransitionMode":"afterPullRequest","doneTransitionMode":"manual"})",
       fx::automation_save_result()},
      {"github_project_tasks_poll", {{"userId", " user-1 "}}, "GET", "/v1/integrations/github/project-tasks", "",
       fx::poll_result()},
      {"github_project_task_claim", {{"userId", " user-1 "}, {"projectItemId", " PVTI_1 "}}, "POST",
       "/v1/integrations/github/project-tasks/claim", R"({"userId":" user-1 ","projectItemId":" PVTI_1 "})",
       fx::claim_result()},
      {"github_project_task_unclaim", {{"userId", " user-1 "}}, "POST", "/v1/integrations/github/project-tasks/unclaim",
       R"({"userId":" user-1 ","issueNumber":null})", fx::review_result()},
      {"github_project_task_done", {{"userId", " user-1 "}, {"issueNumber", -5}}, "POST",
       "/v1/integrations/github/project-tasks/done", R"({"userId":" user-1 ","issueNumber":-5})",
       fx::review_result()},
  };
}

// Runs each command once and checks both directions: the request that reached the server and the
// record handed back to the caller.
TEST_F(GitHubRoutes, EveryCommandSendsItsRouteWithTheBearerTokenAndReturnsTheDeclaredRecord) {
  // Taken before the loop so that the last check can show that no command added or removed a file
  // in the data directory.
  const auto before = files_under(home.data_dir());
  for (const auto& c : every_route()) {
    SCOPED_TRACE(c.command);
    // Clears the previous round, otherwise the check for exactly one request would also count
    // earlier commands.
    fake.reset();
    // The answer goes out through `with_strangers` but is expected back as the plain record, so
    // nothing that helper changes may reach the caller.
    fake.route(c.method, c.path, test::FakeResponse::json(200, with_strangers(c.answer).dump()));
    J got = inv.call(c.command, c.args);
    // Comparing the dumped text makes key order part of the check.
    EXPECT_EQ(got.dump(), J({{"ok", c.answer}}).dump());
    auto requests = fake.requests();
    // An assertion rather than an expectation, because the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_FALSE(r.header("User-Agent").has_value());
    // `c.method` is a `const char*`, and comparing it directly with a literal would compare
    // addresses. The string view compares the text.
    if (std::string_view(c.method) == "POST") {
      EXPECT_EQ(r.query, "");
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    } else {
      // The user id goes into the query untrimmed, form-encoded.
      EXPECT_EQ(r.query, "userId=+user-1+");
      // GET and DELETE cases pass no JSON, so the server must see an empty body.
      EXPECT_EQ(r.body, "");
    }
  }
  // Holds because both start answers in the table have `configured` set to false.
  EXPECT_EQ(opened(), "");
  EXPECT_EQ(files_under(home.data_dir()), before);
}

// Checks that a 200 answer which does not read as its record becomes the route's parse message
// plus one fixed cause, without any detail from the JSON reader.
TEST_F(GitHubRoutes, AnswersMissingARequiredKeyAreRefusedWithTheRouteParseMessage) {
  // Same order as `every_route()`. The texts are written out here instead of taken from the route
  // constants, so a changed constant makes the test fail.
  const std::vector<std::pair<const char*, const char*>> parse_messages = {
      {"github_connection_status", "failed to parse GitHub connection status"},
      {"github_connection_reset", "failed to parse GitHub connection reset result"},
      {"github_connection_start", "failed to parse GitHub connection start result"},
      {"github_personal_connection_status", "failed to parse Personal GitHub connection status"},
      {"github_personal_connection_start", "failed to parse Personal GitHub connection start result"},
      {"github_repositories_list", "failed to parse GitHub repository list"},
      {"github_repository_select", "failed to parse GitHub repository selection"},
      {"github_projects_list", "failed to parse GitHub Projects list"},
      {"github_project_automation_save", "failed to parse GitHub Project automation"},
      {"github_project_tasks_poll", "failed to parse GitHub task poll"},
      {"github_project_task_claim", "failed to parse GitHub task claim"},
      {"github_project_task_unclaim", "failed to parse GitHub Project unclaim"},
      {"github_project_task_done", "failed to parse GitHub Project done transition"},
  };
  auto routes = every_route();
  // The loop indexes both lists with one counter, so unequal lengths would read past the end of
  // the shorter one.
  ASSERT_EQ(routes.size(), parse_messages.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    const auto& c = routes[i];
    SCOPED_TRACE(c.command);
    // Stops when the two lists get out of step, before a message is compared with the wrong
    // command.
    ASSERT_EQ(std::string(parse_messages[i].first), c.command);
    // The route's `{}` is replaced by the fixed cause, so "failed to parse GitHub task poll: {}"
    // becomes "failed to parse GitHub task poll: error decoding response body".
    const std::string expected = std::string(parse_messages[i].second) + ": error decoding response body";
    fake.reset();
    // Relies on each answer in the table having `message` as a required top-level key. A record
    // without such a key would need its own case here.
    fake.route(c.method, c.path, test::FakeResponse::json(200, without(c.answer, {"message"}).dump()));
    EXPECT_EQ(inv.call(c.command, c.args).dump(), J({{"error", expected}}).dump());
    // Text after the value, and a body that is no JSON at all, are refused the same way.
    fake.route(c.method, c.path, test::FakeResponse::json(200, c.answer.dump() + " {}"));
    EXPECT_EQ(inv.call(c.command, c.args).dump(), J({{"error", expected}}).dump());
    // The status stays 200, so the refusal can come only from reading the body and not from the
    // status check.
    fake.route(c.method, c.path, test::FakeResponse::text(200, "<html>ok</html>"));
    EXPECT_EQ(inv.call(c.command, c.args).dump(), J({{"error", expected}}).dump());
  }
}

// Covers two kinds of failure per route: an answer with a refusing status, which is worded with
// the label, and no answer at all, which is worded with the transport message.
TEST_F(GitHubRoutes, EveryRouteWordsItsFailuresWithItsOwnLabelAndTransportMessage) {
  struct Words {
    const char* command;
    const char* label;
    const char* transport;
  };
  // Same order as `every_route()`. The transport texts stop after the colon and space, since the
  // cause that follows is not fixed.
  const std::vector<Words> words = {
      {"github_connection_status", "GitHub App connection status", "failed to read GitHub connection status: "},
      {"github_connection_reset", "GitHub App connection reset", "failed to reset GitHub connection: "},
      {"github_connection_start", "GitHub App connection", "failed to start GitHub connection: "},
      {"github_personal_connection_status", "Personal GitHub connection status",
       "failed to read Personal GitHub connection status: "},
      {"github_personal_connection_start", "Personal GitHub connection",
       "failed to start Personal GitHub connection: "},
      {"github_repositories_list", "GitHub repository list", "failed to load GitHub repositories: "},
      {"github_repository_select", "GitHub repository selection", "failed to select GitHub repository: "},
      {"github_projects_list", "GitHub Projects list", "failed to load GitHub Projects: "},
      {"github_project_automation_save", "GitHub Project automation", "failed to save GitHub Project automation: "},
      {"github_project_tasks_poll", "GitHub task poll", "failed to poll GitHub tasks: "},
      {"github_project_task_claim", "GitHub task claim", "failed to claim GitHub task: "},
      {"github_project_task_unclaim", "GitHub Project unclaim", "failed to unclaim GitHub task: "},
      {"github_project_task_done", "GitHub Project done transition", "failed to move GitHub task to done: "},
  };
  auto routes = every_route();
  ASSERT_EQ(routes.size(), words.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    const auto& c = routes[i];
    SCOPED_TRACE(c.command);
    ASSERT_EQ(std::string(words[i].command), c.command);
    // The text under `error` becomes the detail after the colon. For the poll route the result is
    // "GitHub task poll returned 422 Unprocessable Entity: The control plane said no."
    fake.route(c.method, c.path, test::FakeResponse::json(422, R"({"error":"The control plane said no."})"));
    EXPECT_EQ(inv.call(c.command, c.args)["error"],
              std::string(words[i].label) + " returned 422 Unprocessable Entity: The control plane said no.");
  }
  // The loop included both start commands, so this shows that a refused start opens nothing.
  EXPECT_EQ(opened(), "");

  // Nobody listening any more: each route's own transport message, with the client's cause.
  fake.stop();
  // Reuses the checked pairing from the loop above, so the command names need no second
  // comparison.
  for (size_t i = 0; i < routes.size(); ++i) {
    SCOPED_TRACE(routes[i].command);
    J got = inv.call(routes[i].command, routes[i].args);
    // Has to stop the test on failure, because the next line reads `error` as a string and would
    // throw on a missing one.
    ASSERT_TRUE(got.contains("error")) << got.dump();
    const std::string message = got["error"].get<std::string>();
    EXPECT_TRUE(message.starts_with(words[i].transport)) << message;
    // The prefix alone would satisfy the check above, so the length shows that some cause follows
    // it. Its wording is left open.
    EXPECT_GT(message.size(), std::string_view(words[i].transport).size()) << message;
  }
}

// Applies the blank check to the whole table, including commands whose user id travels in the body
// and would not show up in a query.
TEST_F(GitHubRoutes, ABlankUserIdStopsEveryCommandBeforeAnythingIsSent) {
  // The wildcard would answer a request that slipped past the guard, so such a request would show
  // up as a different result and in the request count.
  fake.route("*", "/v1/*", test::FakeResponse::json(200, "{}"));
  for (const auto& c : every_route()) {
    for (const char* blank : {"", "  ", "\t\n"}) {
      // Dumping the blank through JSON makes it visible in a failure message, with tab and newline
      // shown as escapes.
      SCOPED_TRACE(std::string(c.command) + " with " + J(blank).dump());
      EXPECT_EQ(inv.call(c.command, with(c.args, "userId", blank)).dump(), R"({"error":"user id cannot be empty"})");
    }
  }
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_EQ(opened(), "");
}

// Sends one awkward user id through a GET and a POST to compare the two encodings: form encoding
// in the query, plain JSON text in the body.
TEST_F(GitHubRoutes, TheUserIdIsFormEncodedIntoTheQueryAndSentAsItCameInBodies) {
  // Mixes characters that have a meaning in a query (+, &, =, %) with a slash, a two-byte UTF-8
  // letter, a tilde and a star.
  const std::string user = "a+b&c=d/\xC3\xA9%~*";
  // The session holds the id without padding while the calls below add a space and a tab, so they
  // pass only because the guard compares the trimmed form.
  write_session(user, 4102444800);
  fake.route("GET", "/v1/integrations/github/project-tasks", test::FakeResponse::json(200, fx::poll_result().dump()));
  fake.route("POST", "/v1/integrations/github/project-tasks/claim",
             test::FakeResponse::json(200, fx::claim_result().dump()));
  ASSERT_TRUE(inv.call("github_project_tasks_poll", {{"userId", " " + user + "\t"}}).contains("ok"));
  ASSERT_TRUE(inv.call("github_project_task_claim", {{"userId", " " + user}, {"projectItemId", "i"}}).contains("ok"));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Space becomes +, a real plus %2B, & %26, = %3D, / %2F, the two UTF-8 bytes %C3%A9, % %25, ~
  // %7E and the final tab %09. The star stays as it is.
  EXPECT_EQ(requests[0].query, "userId=+a%2Bb%26c%3Dd%2F%C3%A9%25%7E*%09");
  // Decoding the query has to give back the exact id with its padding, so the encoding loses
  // nothing.
  EXPECT_EQ(requests[0].query_pairs(), (test::HeaderList{{"userId", " " + user + "\t"}}));
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[1].body, J({{"userId", " " + user}, {"projectItemId", "i"}}).dump());
}

// Feeds the smallest accepted answers and checks that the caller still gets complete records:
// left-out keys come back as null or as their default.
TEST_F(GitHubRoutes, AnswersAreReturnedWithDefaultsFilledAndOptionalKeysAsNull) {
  // Removes both kinds of optional key: those that come back as null, such as `projectUrl`, and
  // those with a default, such as `pullRequestMode`.
  J policy = without(fx::policy(), {"projectUrl", "doneStatusOptionId", "doneStatusName", "assigneeLogin",
                                    "pullRequestMode", "pullRequestDraft", "reviewTransitionMode", "doneTransitionMode"});
  // The shortest array form of the active task: the first 15 values, issueBody and url null.
  J task = with(with(fx::active_task(), "issueBody", nullptr), "url", nullptr);
  // The seven keys removed here are the seven that the expected connection text below lists as
  // null.
  J connection = without(fx::connection(), {"accountLogin", "accountType", "repositorySelection", "verifiedAt",
                                            "lastVerificationError", "selectedRepository", "projectAutomationPolicy"});
  J poll = fx::poll_result();
  poll["connection"] = connection;
  poll["automationPolicy"] = policy;
  // The active task is sent as an array, where position decides which field a value belongs to.
  // The loop therefore copies the values in the key order of the fixture and stops after 15.
  poll["activeTask"] = J::array();
  for (const auto& [k, v] : task.items())
    if (poll["activeTask"].size() < 15) poll["activeTask"].push_back(v);
  poll["tasks"] = J::array();
  poll["rules"] = J::array();
  fake.route("GET", "/v1/integrations/github/project-tasks", test::FakeResponse::json(200, poll.dump()));
  J got = inv.call("github_project_tasks_poll", {{"userId", "user-1"}});
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  // The full text is compared, which shows that absent keys are written as null in their fixed
  // place instead of being left out.
  EXPECT_EQ(got["ok"]["connection"].dump(),
            R"({"userId":"user-1","installationId":42,"setupAction":"install","verificationStatus":"verified",)"
            R"("connectedAt":1700000002,"accountLogin":null,"accountType":null,"repositorySelection":null,)"
            R"("verifiedAt":null,"lastVerificationError":null,"selectedRepository":null,"projectAutomationPolicy":null})");
  // The defaults checked here are "gated", true, "afterPullRequest" and "manual"; `projectUrl` has
  // none and stays null.
  const J& p = got["ok"]["automationPolicy"];
  EXPECT_EQ(p["projectUrl"], nullptr);
  EXPECT_EQ(p["pullRequestMode"], "gated");
  EXPECT_EQ(p["pullRequestDraft"], true);
  EXPECT_EQ(p["reviewTransitionMode"], "afterPullRequest");
  EXPECT_EQ(p["doneTransitionMode"], "manual");
  EXPECT_EQ(p.size(), 22u);
  const J& t = got["ok"]["activeTask"];
  // 15 values went in and 19 keys come out, so the four missing at the end were filled in. Among
  // them are `state` as "OPEN", `assignees` as an empty list and `updatedAt` as null.
  EXPECT_EQ(t.size(), 19u);
  EXPECT_EQ(t["issueBody"], nullptr);
  EXPECT_EQ(t["state"], "OPEN");
  EXPECT_EQ(t["assignees"], J::array());
  EXPECT_EQ(t["updatedAt"], nullptr);

  // The release answer may leave the active task out; the claim answer may not.
  fake.route("POST", "/v1/integrations/github/project-tasks/unclaim",
             test::FakeResponse::json(200, without(fx::review_result(), {"activeTask"}).dump()));
  EXPECT_EQ(inv.call("github_project_task_unclaim", {{"userId", "user-1"}, {"issueNumber", 12}})["ok"]["activeTask"],
            nullptr);
  fake.route("POST", "/v1/integrations/github/project-tasks/claim",
             test::FakeResponse::json(200, with(fx::claim_result(), "activeTask", nullptr).dump()));
  // The same null that the unclaim answer may carry makes the whole claim answer unreadable, so
  // the caller gets the parse message and no partial record.
  EXPECT_EQ(inv.call("github_project_task_claim", {{"userId", "user-1"}, {"projectItemId", "x"}})["error"],
            "failed to parse GitHub task claim: error decoding response body");
}

// Checks that values reach the body without trimming, validation or replacement, including empty
// texts and modes such as "x" that appear nowhere else.
TEST_F(GitHubRoutes, ArgumentsGoIntoTheBodiesAsReceived) {
  fake.route("POST", "/v1/integrations/github/project-automation",
             test::FakeResponse::json(200, fx::automation_save_result().dump()));
  // Leaves out `doneStatusOptionId`, which the loop below adds in its different forms.
  J args = J::parse(R"({"userId":"user-1","projectId":"p","statusFieldId":" f ","readyStatusOptionId":"",)"
                    R"("inProgressStatusOptionId":"i","reviewStatusOptionId":"v","mainBranch":"main",)"
                    R"("branchNamePattern":"","assigneeLogin":"","pullRequestMode":"x","pullRequestDraft":true,)"
                    R"("reviewTransitionMode":"y","doneTransitionMode":"z"})");
  // The expected body is split around `doneStatusOptionId`. The loop appends that argument last,
  // yet it must appear between the review option and `mainBranch`, so the body's key order does
  // not follow the arguments.
  const std::string tail = R"("mainBranch":"main","branchNamePattern":"","assigneeLogin":"","pullRequestMode":"x",)"
                           R"("pullRequestDraft":true,"reviewTransitionMode":"y","doneTransitionMode":"z"})";
  const std::string head = R"({"userId":"user-1","projectId":"p","statusFieldId":" f ","readyStatusOptionId":"",)"
                           R"("inProgressStatusOptionId":"i","reviewStatusOptionId":"v",)";
  // doneStatusOptionId: absent and null both send null; texts go as they are.
  for (const auto& [done, sent] : std::vector<std::pair<std::optional<J>, std::string>>{
           {std::nullopt, "null"}, {J(nullptr), "null"}, {J(""), "\"\""}, {J(" o4 "), "\" o4 \""}}) {
    SCOPED_TRACE(sent);
    // Drops the recorded requests but keeps the route, which was registered once before the loop
    // and has to go on answering.
    fake.clear_requests();
    J a = args;
    // An empty optional leaves the key out, while a JSON null sets it explicitly; both must
    // produce the same body.
    if (done) a["doneStatusOptionId"] = *done;
    ASSERT_TRUE(inv.call("github_project_automation_save", a).contains("ok"));
    auto r = fake.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, head + R"("doneStatusOptionId":)" + sent + "," + tail);
  }

  fake.route("POST", "/v1/integrations/github/project-tasks/done",
             test::FakeResponse::json(200, fx::review_result().dump()));
  // Zero and a negative number are forwarded like other issue numbers, null stays null, and
  // 2147483647 is the largest signed 32-bit value.
  for (const auto& [number, sent] : std::vector<std::pair<J, std::string>>{
           {J(0), "0"}, {J(-5), "-5"}, {J(nullptr), "null"}, {J(2147483647), "2147483647"}}) {
    fake.clear_requests();
    ASSERT_TRUE(inv.call("github_project_task_done", {{"userId", "user-1"}, {"issueNumber", number}}).contains("ok"));
    EXPECT_EQ(fake.requests().at(0).body, R"({"userId":"user-1","issueNumber":)" + sent + "}");
  }
}

// Walks through the guard's refusals in an order that matters, because the expired session changes
// what the following call finds on disk.
TEST_F(GitHubRoutes, TheSessionGuardStopsRequestsBeforeAnythingIsSent) {
  fake.route("*", "/v1/*", test::FakeResponse::json(200, "{}"));
  for (const char* blank : {"", "   ", "\t"}) {
    EXPECT_EQ(inv.call("github_project_tasks_poll", {{"userId", blank}})["error"], "user id cannot be empty");
    EXPECT_EQ(inv.call("github_project_task_claim", {{"userId", blank}, {"projectItemId", "x"}})["error"],
              "user id cannot be empty");
  }
  // The stored session belongs to user-1, so a well-formed id of another user is refused before
  // sending.
  EXPECT_EQ(inv.call("github_repositories_list", {{"userId", "user-2"}})["error"],
            "Desktop session does not match this account. Sign in again.");
  write_session("user-1", 1);  // long expired
  EXPECT_EQ(inv.call("github_connection_status", {{"userId", "user-1"}})["error"],
            "Desktop session has expired. Sign in again.");
  // Refusing an expired session also deletes its file. The next call therefore reports that no
  // session is available instead of reporting the expiry again.
  EXPECT_FALSE(fs::exists(home.data_dir() / "desktop-auth-session.json"));
  EXPECT_EQ(inv.call("github_connection_start", {{"userId", "user-1"}})["error"],
            "No desktop session is available. Sign in again.");
  // The settings are read before the guard looks at the user id.
  test::write_file(home.data_dir() / "control-plane-settings.json", "{");
  // Both the settings and the user id are bad here. The settings message wins because
  // `send_github_route` reads the settings first and returns at that failure.
  J broken = inv.call("github_project_tasks_poll", {{"userId", " "}});
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with("failed to parse control plane settings: "))
      << broken.dump();
  // Counts over the whole test, so it covers the blank, foreign, expired and missing session as
  // well as the broken settings.
  EXPECT_EQ(fake.requests().size(), 0u);
  EXPECT_EQ(opened(), "");
}

// Pins how a refusal is put together: label, status with its reason phrase, then a colon and the
// server's detail if there is one, then the route's hint if it applies.
TEST_F(GitHubRoutes, RefusedRequestsCarryTheRouteLabelStatusDetailAndHint) {
  // The empty body gives no detail, so the hint follows the reason phrase after a space and
  // without a colon.
  fake.route("GET", "/v1/integrations/github/app/status", test::FakeResponse::text(404, ""));
  EXPECT_EQ(inv.call("github_connection_status", {{"userId", "user-1"}})["error"],
            "GitHub App connection status returned 404 Not Found The running API does not expose the GitHub App "
            "routes. Stop the API process on port 8787 and restart it from the current checkout with "
            "Brimvale__Integrations__GitHub__AppSlug=brimvale-dev.");
  fake.route("DELETE", "/v1/integrations/github/app/connection",
             test::FakeResponse::json(500, R"({"error":"Reset failed."})"));
  EXPECT_EQ(inv.call("github_connection_reset", {{"userId", "user-1"}})["error"],
            "GitHub App connection reset returned 500 Internal Server Error: Reset failed.");
  fake.route("POST", "/v1/integrations/github/project-tasks/claim",
             test::FakeResponse::json(409, R"({"error":"Item is no longer ready."})"));
  EXPECT_EQ(inv.call("github_project_task_claim", {{"userId", "user-1"}, {"projectItemId", "x"}})["error"],
            "GitHub task claim returned 409 Conflict: Item is no longer ready.");
  // No detail and no hint apply here, so the message ends with the reason phrase.
  fake.route("GET", "/v1/integrations/github/project-tasks", test::FakeResponse::text(401, ""));
  EXPECT_EQ(inv.call("github_project_tasks_poll", {{"userId", "user-1"}})["error"],
            "GitHub task poll returned 401 Unauthorized");
  // A 401 from the server leaves the stored session in place, unlike an expiry found locally,
  // which removes the file.
  EXPECT_TRUE(fs::exists(home.data_dir() / "desktop-auth-session.json"));

  // Nobody listening: the route's transport message.
  fake.stop();
  J down = inv.call("github_projects_list", {{"userId", "user-1"}});
  EXPECT_TRUE(down["error"].get<std::string>().starts_with("failed to load GitHub Projects: ")) << down.dump();
}

// Follows the address in a start answer through three outcomes: opened when configured and usable,
// ignored when not configured, and refused with an error when configured but unusable.
TEST_F(GitHubRoutes, TheStartCommandsOpenOnlyAbsoluteWebAddresses) {
  const char* app = "/v1/integrations/github/app/start";
  const char* personal = "/v1/integrations/github/personal/start";
  // Configured: the address is opened and the answer returned as it came.
  fake.route("POST", app, test::FakeResponse::json(200, fx::app_start_result().dump()));
  EXPECT_EQ(inv.call("github_connection_start", {{"userId", "user-1"}}).dump(),
            J({{"ok", fx::app_start_result()}}).dump());
  // The recorded line shows the address passed on unchanged. The record file grows by one line per
  // opening, which is why the personal start below expects both lines.
  EXPECT_EQ(opened(), "open https://github.com/apps/brimvale/installations/new\n");
  fake.route("POST", personal, test::FakeResponse::json(200, fx::personal_start_result().dump()));
  EXPECT_EQ(inv.call("github_personal_connection_start", {{"userId", "user-1"}}).dump(),
            J({{"ok", fx::personal_start_result()}}).dump());
  EXPECT_EQ(opened(),
            "open https://github.com/apps/brimvale/installations/new\n"
            "open https://github.com/login/oauth/authorize?client_id=x\n");
  // Removes the two recorded openings, so that the empty check at the end speaks only for the
  // cases that follow.
  fs::remove(home.root() / "opened.txt");

  // Not configured: nothing is opened, whatever the address.
  fake.route("POST", app, test::FakeResponse::json(200, with(fx::app_start_result(), "configured", false).dump()));
  // The address is present and valid, so only `configured` being false keeps it from being opened,
  // and it is still returned to the caller.
  EXPECT_EQ(inv.call("github_connection_start", {{"userId", "user-1"}})["ok"]["installUrl"],
            "https://github.com/apps/brimvale/installations/new");
  fake.route("POST", personal,
             test::FakeResponse::json(
                 200, without(with(fx::personal_start_result(), "configured", false), {"authorizationUrl"}).dump()));
  // Without configuration a left-out address is no error; it comes back as null.
  EXPECT_EQ(inv.call("github_personal_connection_start", {{"userId", "user-1"}})["ok"]["authorizationUrl"], nullptr);

  // Configured without a usable address: the "did not include" message, nothing opened.
  for (J address : {J(nullptr), J(""), J("file:///etc/passwd"), J("-a Calculator"), J("/Applications/Calculator.app"),
                    J("javascript:alert(1)"), J(" https://github.com/x")}) {
    SCOPED_TRACE(address.dump());
    fake.route("POST", app, test::FakeResponse::json(200, with(fx::app_start_result(), "installUrl", address).dump()));
    EXPECT_EQ(inv.call("github_connection_start", {{"userId", "user-1"}})["error"],
              "GitHub App start response did not include an installation URL.");
    fake.route("POST", personal,
               test::FakeResponse::json(200, with(fx::personal_start_result(), "authorizationUrl", address).dump()));
    EXPECT_EQ(inv.call("github_personal_connection_start", {{"userId", "user-1"}})["error"],
              "Personal GitHub start response did not include an authorization URL.");
  }
  // A key that is absent altogether gets the same message as a null one.
  fake.route("POST", app, test::FakeResponse::json(200, without(fx::app_start_result(), {"installUrl"}).dump()));
  EXPECT_EQ(inv.call("github_connection_start", {{"userId", "user-1"}})["error"],
            "GitHub App start response did not include an installation URL.");
  // Covers the unconfigured answers and the whole address list, since the record file was removed
  // before them.
  EXPECT_EQ(opened(), "");
}

// Builds its own home, server and invoker instead of using the fixture, because the invoker needs
// a different environment variable.
TEST(GitHubStartOpener, AnOpenerThatCannotStartFailsTheCommand) {
  test::TempHome home;
  test::FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  test::write_file(home.data_dir() / "control-plane-settings.json", J({{"apiUrl", fake.base_url()}}).dump());
  // Writes the session file by hand with its five keys; the user id and token must fit the call
  // below for the guard to let the request through.
  test::write_file(home.data_dir() / "desktop-auth-session.json",
                   J({{"code", "c"}, {"userId", "user-1"}, {"authenticatedAt", 1}, {"sessionToken", kToken},
                      {"sessionExpiresAt", 4102444800}})
                       .dump());
  fake.route("POST", "/v1/integrations/github/app/start", test::FakeResponse::json(200, fx::app_start_result().dump()));
  // The variable's text is the failure the opener reports, and it comes back word for word after
  // "failed to open external URL: ".
  test::Invoker inv(std::map<std::string, std::string>{{"BRIMVALE_INVOKE_OPEN_FAIL", "No such file or directory (os error 2)"}});
  EXPECT_EQ(inv.call("github_connection_start", {{"userId", "user-1"}})["error"],
            "failed to open external URL: No such file or directory (os error 2)");
}

// Checks the constants directly, without a server or an invoker.
TEST(GitHubRouteMessages, EveryRouteHasItsOwnMessages) {
  namespace r = github_routes;
  // Filled by hand, so a new route is covered only once it is added here as well.
  const ControlPlaneRoute routes[] = {
      r::github_app_status,          r::github_app_start,   r::github_app_reset,         r::github_personal_status,
      r::github_personal_start,      r::github_repositories, r::github_repository_selection, r::github_projects,
      r::github_project_automation,  r::github_project_tasks_poll, r::github_task_claim, r::github_task_unclaim,
      r::github_task_done,
  };
  test::expect_own_route_messages(routes);
}

// Calls the wording function directly with made-up answers, which makes combinations of status,
// body and hint cheap to list.
TEST(GitHubRouteMessages, RefusalsCarryTheRouteHint) {
  namespace r = github_routes;
  // Repeats the hint as a literal instead of using `kAppRoutesMissing`, so an accidental change to
  // the constant is noticed.
  const std::string app_routes_missing =
      "The running API does not expose the GitHub App routes. Stop the API process on port 8787 and restart it from "
      "the current checkout with Brimvale__Integrations__GitHub__AppSlug=brimvale-dev.";
  struct Case {
    long status;
    std::string body;
    ControlPlaneRoute route;
    std::string expected;
  };
  // The cases show how detail and hint combine. A 404 on an App route keeps its hint even with a
  // detail, as in "404 Not Found: gone" plus hint. A 403 gets the VPN advice for an HTML body, but
  // a JSON `error` such as "Not a tester" replaces that advice. The personal status route has no
  // hint, so its 404 stays bare.
  const Case cases[] = {
      {404, "", r::github_app_status, "GitHub App connection status returned 404 Not Found " + app_routes_missing},
      {404, "", r::github_app_reset, "GitHub App connection reset returned 404 Not Found " + app_routes_missing},
      {404, R"({"error":"gone"})", r::github_app_start,
       "GitHub App connection returned 404 Not Found: gone " + app_routes_missing},
      {404, "", r::github_personal_status, "Personal GitHub connection status returned 404 Not Found"},
      {403, "<html><body>Denied</body></html>", r::github_task_claim,
       "GitHub task claim returned 403 Forbidden The control-plane API refused this request. If you are using "
       "staging or production, connect the VPN and retry."},
      {403, R"({"error":"Not a tester"})", r::github_task_claim,
       "GitHub task claim returned 403 Forbidden: Not a tester"},
      {401, R"({"error":"Session revoked"})", r::github_repositories,
       "GitHub repository list returned 401 Unauthorized: Session revoked"},
  };
  // Only status and body are set, as these and the route are what the expected texts depend on.
  for (const auto& c : cases) {
    http::Response refused;
    refused.status = c.status;
    refused.body = c.body;
    EXPECT_EQ(control_plane_response_error(refused, c.route), c.expected) << c.route.label;
  }
}

}  // namespace
}  // namespace bv
