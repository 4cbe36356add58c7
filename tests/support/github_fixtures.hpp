/*
 * Builds one sample JSON value per function: small records are parsed from text, and larger
 * answers are put together from them by key. A record used in several answers comes from the same
 * function each time, so an edit to policy() also changes connection() and the results that embed
 * either. Ids and names agree across the records, such as repository acme/app, project PVT_1 and
 * login octo. The JSON type keeps keys in insertion order, so the order of the assignments is the
 * order of the dumped text. Each call returns a fresh value that a test can alter freely.
 */
#pragma once
// Complete GitHub records, every key present and not null, written in declared order: the
// starting point of the reader tests and of the fake control plane's answers.

#include <string>

#include <nlohmann/json.hpp>

namespace bv::test_fixtures {

using J = nlohmann::ordered_json;

// The long times rise by one across the records: selectedAt ends in 0 here, policy has 1,
// connection 2 and 3, active_task 4 and 5, poll_result 6. A reader that swaps two of them
// therefore gives a wrong number.
inline J selection() {
  // The adjacent raw literals join into one text before parsing, so a comma between two keys has
  // to sit inside one of the pieces; without it the parse throws.
  return J::parse(R"({"id":7,"owner":"acme","name":"app","fullName":"acme/app","htmlUrl":"https://github.com/acme/app",)"
                  R"("private":true,"defaultBranch":"main","selectedAt":1700000000})");
}

// The status options o1 to o4 are referred to elsewhere: ready_task carries o1, active_task o2,
// and project_summary lists those two. Change an id or name in all of these together.
inline J policy() {
  return J::parse(
      R"({"projectId":"PVT_1","projectNumber":3,"projectTitle":"Board","projectUrl":"https://github.com/orgs/acme/projects/3",)"
      R"("statusFieldId":"F1","statusFieldName":"Status","readyStatusOptionId":"o1","readyStatusName":"Ready",)"
      R"("inProgressStatusOptionId":"o2","inProgressStatusName":"In Progress","reviewStatusOptionId":"o3",)"
      R"("reviewStatusName":"Review","doneStatusOptionId":"o4","doneStatusName":"Done","mainBranch":"main",)"
      R"("branchNamePattern":"task/{number}","updatedAt":1700000001,"assigneeLogin":"octo","pullRequestMode":"auto",)"
      R"("pullRequestDraft":false,"reviewTransitionMode":"never","doneTransitionMode":"afterMerge"})");
}

inline J connection() {
  J c = J::parse(R"({"userId":"user-1","installationId":42,"setupAction":"install","verificationStatus":"verified",)"
                 R"("connectedAt":1700000002,"accountLogin":"acme","accountType":"Organization",)"
                 R"("repositorySelection":"selected","verifiedAt":1700000003,"lastVerificationError":"none"})");
  // Keys added after the parse go to the end, so these two follow lastVerificationError,
  // repository first.
  c["selectedRepository"] = selection();
  c["projectAutomationPolicy"] = policy();
  return c;
}

// The issue's state and the board's status are independent here: CLOSED beside In Progress. The
// second label is an empty string, so a reader that drops blanks returns one label instead of two.
inline J active_task() {
  return J::parse(
      R"({"userId":"user-1","projectItemId":"PVTI_1","issueId":"I_1","repositoryFullName":"acme/app","number":12,)"
      R"("title":"Fix it","issueBody":"body","url":"https://github.com/acme/app/issues/12","statusName":"In Progress",)"
      R"("statusOptionId":"o2","assigneeLogin":"octo","branchName":"task/12","projectId":"PVT_1","projectTitle":"Board",)"
      R"("claimedAt":1700000004,"state":"CLOSED","assignees":["octo","mona"],"labels":["bug",""],"updatedAt":1700000005})");
}

// Not interchangeable with active_task: it has no userId, projectId, projectTitle, assigneeLogin
// or claimedAt, and its shared keys come in another order.
inline J ready_task() {
  return J::parse(R"({"projectItemId":"PVTI_2","issueId":"I_2","repositoryFullName":"acme/app","number":13,)"
                  R"("title":"Next","issueBody":"b","url":"https://github.com/acme/app/issues/13","state":"OPEN",)"
                  R"("statusName":"Ready","statusOptionId":"o1","assignees":["octo"],"labels":["good first issue"],)"
                  R"("updatedAt":5,"branchName":"task/13"})");
}

inline J rule() { return J::parse(R"({"id":"assigned","label":"Assigned","description":"Assigned to you"})"); }

// The policy appears twice, inside connection and as automationPolicy. They start equal but are
// separate copies, so a test that changes one must change the other if they are to agree.
inline J poll_result() {
  J r = J::object();
  r["connection"] = connection();
  r["automationPolicy"] = policy();
  r["assigneeLogin"] = "octo";
  // J::array makes the one-element list explicit; bare braces around a single JSON value can be
  // taken as a copy of that value.
  r["rules"] = J::array({rule()});
  r["tasks"] = J::array({ready_task()});
  r["activeTask"] = active_task();
  r["polledAt"] = 1700000006;
  r["message"] = "1 ready task";
  return r;
}

inline J claim_result() {
  J r = J::object();
  r["connection"] = connection();
  r["automationPolicy"] = policy();
  r["activeTask"] = active_task();
  r["message"] = "Claimed";
  return r;
}

inline J review_result() {
  J r = J::object();
  r["connection"] = connection();
  r["automationPolicy"] = policy();
  r["activeTask"] = active_task();
  r["transitioned"] = true;
  r["message"] = "Moved";
  return r;
}

inline J app_start_result() {
  return J::parse(R"({"configured":true,"installUrl":"https://github.com/apps/brimvale/installations/new",)"
                  R"("setupUrl":"https://cp.example/setup","state":"st-1","message":"Install the app"})");
}

inline J app_status() {
  J r = J::parse(R"({"status":"connected","appConfigured":true,"verificationConfigured":false})");
  r["connection"] = connection();
  r["message"] = "Connected";
  return r;
}

// Its state is st-2 where app_start_result has st-1, so a mix-up of the two answers shows in a
// comparison.
inline J personal_start_result() {
  return J::parse(R"({"configured":true,"authorizationUrl":"https://github.com/login/oauth/authorize?client_id=x",)"
                  R"("callbackUrl":"https://cp.example/callback","state":"st-2","message":"Authorize"})");
}

// The key is spelled gitHubUserId, with a capital H, and JSON keys match by exact case.
inline J personal_summary() {
  return J::parse(R"({"userId":"user-1","gitHubUserId":99,"login":"octo","name":"Octo Cat","avatarUrl":"https://a/x.png",)"
                  R"("htmlUrl":"https://github.com/octo","tokenType":"bearer","scope":"repo","connectedAt":10,)"
                  R"("expiresAt":20,"lastError":"none"})");
}

inline J personal_status() {
  J r = J::parse(R"({"status":"connected","configured":true})");
  r["connection"] = personal_summary();
  r["message"] = "Connected";
  return r;
}

// The same repository as selection(), id 7, but without selectedAt and with private ahead of
// htmlUrl.
inline J repository_summary() {
  return J::parse(R"({"id":7,"owner":"acme","name":"app","fullName":"acme/app","private":true,)"
                  R"("htmlUrl":"https://github.com/acme/app","defaultBranch":"main","description":"The app",)"
                  R"("archived":false,"disabled":false})");
}

inline J repository_list() {
  J r = J::parse(R"({"appConfigured":true,"verificationConfigured":true})");
  r["connection"] = connection();
  r["repositories"] = J::array({repository_summary()});
  r["selectedRepository"] = selection();
  r["message"] = "1 repository";
  return r;
}

inline J repository_select_result() {
  J r = J::object();
  r["connection"] = connection();
  r["selectedRepository"] = selection();
  r["message"] = "Selected";
  return r;
}

// Only o1 and o2 are offered as options, so looking up the policy's o3 or o4 in this project finds
// nothing.
inline J project_summary() {
  return J::parse(R"({"id":"PVT_1","number":3,"title":"Board","issueBody":"about","url":"https://github.com/orgs/acme/projects/3",)"
                  R"("closed":false,"statusField":{"id":"F1","name":"Status","options":[{"id":"o1","name":"Ready"},)"
                  R"({"id":"o2","name":"In Progress"}]}})");
}

inline J project_list() {
  J r = J::object();
  r["connection"] = connection();
  r["projects"] = J::array({project_summary()});
  r["automationPolicy"] = policy();
  r["preferredAssigneeLogin"] = "octo";
  r["message"] = "1 board";
  return r;
}

inline J automation_save_result() {
  J r = J::object();
  r["connection"] = connection();
  r["automationPolicy"] = policy();
  r["preferredAssigneeLogin"] = "octo";
  r["message"] = "Saved";
  return r;
}

}  // namespace bv::test_fixtures
