/*
 * Builds JSON objects from fixed values, the larger ones out of the smaller ones and the shared gx
 * records. ordered_json keeps keys in the order they are assigned, so a new key belongs at its
 * declared place. A call returns a fresh value, which a test may edit freely. The values fill the
 * keys and tell no consistent story: pull_request() is "open" yet has a merge time.
 */
#pragma once
// Complete pull request records for the tests, every key present and not null, in declared
// order: the starting point of the reader tables and of the fake control plane's answers.

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/github_fixtures.hpp"

namespace bv::pr_fixtures {

using J = nlohmann::ordered_json;
namespace gx = test_fixtures;

// `number` also goes into htmlUrl; the id stays 9001 whatever the number.
inline J pull_request(int number = 17, std::string head = "task/12") {
  J p = J::object();
  p["id"] = 9001;
  p["number"] = number;
  p["state"] = "open";
  p["draft"] = false;
  p["title"] = "Fix it";
  p["htmlUrl"] = "https://github.com/acme/app/pull/" + std::to_string(number);
  p["headBranch"] = head;
  p["baseBranch"] = "main";
  p["headSha"] = "abc123";
  p["mergedAt"] = 1700000100;
  p["closedAt"] = 1700000200;
  p["completionState"] = "merged";
  return p;
}

inline J create_result(bool created = true, int number = 17) {
  J r = J::object();
  r["connection"] = gx::connection();
  r["pullRequest"] = pull_request(number);
  r["created"] = created;
  // A false `created` changes both the flag and the message, to "Found".
  r["message"] = created ? "Opened" : "Found";
  return r;
}

inline J status_result() {
  J r = J::object();
  r["connection"] = gx::connection();
  r["automationPolicy"] = gx::policy();
  r["pullRequest"] = pull_request();
  r["activeTask"] = gx::active_task();
  r["doneTransitioned"] = true;
  r["message"] = "Merged and done";
  return r;
}

// `conclusion` is a J so that a test can pass nullptr for a JSON null. Changing `status` alone
// leaves the conclusion and completedAt filled.
inline J check_run(std::string name = "build", std::string status = "completed", J conclusion = "failure") {
  J r = J::object();
  r["name"] = name;
  r["status"] = status;
  r["conclusion"] = conclusion;
  r["detailsUrl"] = "https://ci.example/" + name;
  r["startedAt"] = 1700000010;
  r["completedAt"] = 1700000020;
  return r;
}

inline J check_summary() {
  J r = J::object();
  r["state"] = "failing";
  // Written by hand, not counted from `runs`: 1 + 1 + 1 + 0 + 0 makes 3, though one run is listed.
  r["totalCount"] = 3;
  r["successCount"] = 1;
  r["pendingCount"] = 1;
  r["failureCount"] = 1;
  r["neutralCount"] = 0;
  r["skippedCount"] = 0;
  r["runs"] = J::array({check_run()});
  return r;
}

inline J review(std::string state = "changesRequested") {
  J r = J::object();
  r["id"] = 501;
  r["state"] = state;
  r["userLogin"] = "mona";
  r["bodyExcerpt"] = "Please rename.";
  // Repeats the id 501 and pull request 17 as text, so these change together.
  r["htmlUrl"] = "https://github.com/acme/app/pull/17#pullrequestreview-501";
  r["submittedAt"] = 1700000030;
  return r;
}

// Path and line are J values, so either can be null.
inline J review_comment(J path = "src/app.ts", J line = 12) {
  J r = J::object();
  r["id"] = 601;
  r["userLogin"] = "mona";
  r["path"] = path;
  r["line"] = line;
  r["bodyExcerpt"] = "Rename this.";
  r["htmlUrl"] = "https://github.com/acme/app/pull/17#discussion_r601";
  r["createdAt"] = 1700000040;
  return r;
}

inline J review_summary() {
  J r = J::object();
  r["decision"] = "changesRequested";
  // Both counts match the single entries in the arrays below; a test that adds an entry has to
  // raise them itself.
  r["totalReviews"] = 1;
  r["reviewCommentCount"] = 1;
  r["reviews"] = J::array({review()});
  r["comments"] = J::array({review_comment()});
  return r;
}

inline J feedback_result() {
  J r = J::object();
  r["connection"] = gx::connection();
  r["automationPolicy"] = gx::policy();
  r["pullRequest"] = pull_request();
  r["activeTask"] = gx::active_task();
  // The failing checks and the requested changes come from the defaults of the two summaries; a
  // test wanting other feedback replaces these keys.
  r["checks"] = check_summary();
  r["reviews"] = review_summary();
  r["warnings"] = J::array({"Checks permission is missing."});
  r["message"] = "Feedback loaded";
  return r;
}

}  // namespace bv::pr_fixtures
