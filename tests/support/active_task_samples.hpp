/*
 * Hands out fixed records as plain values, so two calls with the same arguments give equal
 * contents and a caller may change its own copy freely. The small builders supply one-element
 * lists inside the larger records, so a change to one of them shows up in several samples. The
 * larger records tell one story: user u1, item PVTI_1, issue 42 in octo/app, and pull request 7
 * where one is named. Some default ids also occur as references in other samples, so such a
 * literal has to be changed wherever it is repeated.
 */
#pragma once
// Active-task records with every field set (no field at its default), for the tests and
// benchmarks of the records, the stored lists and the commands that use them.

#include <cstdint>
#include <string>

#include "core/active_task_records.hpp"

namespace bv::test {

// Shared by the plans, both proposals and the patch preview as their single validation command; an
// edit here changes what all of those samples hold.
inline ActiveTaskWorkPlanCommand sample_command() {
  return {.label = "Test", .command = "npm test", .kind = ProjectCommandKind::test, .source = "package.json"};
}

// Only the id varies: the feedback plan passes "address-comment" and still gets the title
// "Inspect" and the same detail, so tests should tell steps apart by id, not by title.
inline ActiveTaskWorkPlanStep sample_step(std::string id = "inspect-target") {
  return {.id = std::move(id), .title = "Inspect", .detail = "Read the target files.", .tone = WorkPlanTone::warning};
}

// A test that needs several plans passes different ids and times. The id comes first, so a test
// that changes only the time has to pass an id too.
inline ActiveTaskWorkPlan sample_work_plan(std::string id = "active-task-plan-47d9e1a8f79885a9",
                                           std::uint64_t generated_at = 1700000000) {
  // Designated initializers must follow the order in which the record declares its fields, and a
  // field left out here silently takes its default, so a new field in the record needs a line here
  // as well.
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .issue_title = "Fix the login",
          .issue_url = "https://github.com/octo/app/issues/42",
          .issue_body_summary = "The login fails.",
          .objective = "Make the login work.",
          .context_summary = "A web app.",
          .branch_name = "feature/x",
          .file_targets = {{.path = "src/login.ts", .reason = "Holds the form."}},
          .steps = {sample_step()},
          .validation_commands = {sample_command()},
          .risks = {"Sessions may break."},
          .blockers = {"No tests."},
          .source = ActiveTaskWorkPlanSource::aiProvider,
          .ai_provider = AiProviderId::codex,
          .ai_model = "Codex CLI",
          .generated_at = generated_at};
}

// The title repeats the path and line as "src/login.ts:12", and the link points into pull request
// 7, the number the feedback plan carries. Change these together, or the signal contradicts itself
// and its plan.
inline ActiveTaskFeedbackSignal sample_signal() {
  return {.kind = ActiveTaskFeedbackSignalKind::reviewComment,
          .title = "src/login.ts:12",
          .detail = "Rename this.",
          .tone = WorkPlanTone::warning,
          .url = "https://github.com/octo/app/pull/7#r1",
          .path = "src/login.ts",
          .line = 12};
}

// Its default id is the value that sample_feedback_fix_proposal stores as feedback_work_plan_id.
// With both defaults the fix refers to this plan; with another id here, the caller has to set that
// field in the fix to keep the link.
inline ActiveTaskFeedbackWorkPlan sample_feedback_work_plan(std::string id = "active-task-feedback-plan-47d9e1a8f79885a9",
                                                            std::uint64_t generated_at = 1700000000) {
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .issue_title = "Fix the login",
          .branch_name = "feature/x",
          .pull_request_number = 7,
          .pull_request_url = "https://github.com/octo/app/pull/7",
          .summary = "One inline comment.",
          .signals = {sample_signal()},
          .file_targets = {{.path = "src/login.ts", .reason = "Named by review feedback."}},
          .steps = {sample_step("address-comment")},
          .validation_commands = {sample_command()},
          .risks = {"Review may continue."},
          .blockers = {"Checks pending."},
          .source = ActiveTaskWorkPlanSource::aiProvider,
          .generated_at = generated_at};
}

// Used as the only file of both the implementation proposal and the feedback fix, so those two
// samples hold equal file lists.
inline ActiveTaskImplementationFileProposal sample_file_proposal() {
  return {.path = "src/login.ts",
          .intent = "Fix the handler.",
          .expected_changes = {"Check the token."},
          .risk = ActionRisk::medium,
          .new_file = true};
}

// The default id and the queued_action_id return in sample_patch_preview as the proposal and the
// action it came from, so the two samples link up unless a test passes another id here.
inline ActiveTaskImplementationProposal sample_implementation_proposal(
    std::string id = "active-task-implementation-47d9e1a8f79885a9", std::uint64_t generated_at = 1700000000) {
  // The queue time does not follow the parameter: 1700000100 is 100 seconds after the default
  // generated_at. A test that passes a generated_at above 1700000100 gets a record queued before
  // it was generated.
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .issue_title = "Fix the login",
          .branch_name = "feature/x",
          .summary = "Fix the handler.",
          .files = {sample_file_proposal()},
          .validation_commands = {sample_command()},
          .risks = {"Sessions may break."},
          .blockers = {"No tests."},
          .source = ActiveTaskWorkPlanSource::aiProvider,
          .ai_provider = AiProviderId::claude,
          .ai_model = "Codex CLI",
          .queued_action_id = "ws-0123456789abcdef-implementation-7e6177985bacbabd",
          .queued_at = 1700000100,
          .generated_at = generated_at};
}

// Refers to the default feedback plan through feedback_work_plan_id, whatever id is passed for the
// fix itself. As in the implementation proposal, queued_at stays at 1700000100 when generated_at
// changes.
inline ActiveTaskFeedbackFixProposal sample_feedback_fix_proposal(std::string id = "active-task-feedback-fix-47d9e1a8f79885a9",
                                                                  std::uint64_t generated_at = 1700000000) {
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .issue_title = "Fix the login",
          .branch_name = "feature/x",
          .pull_request_number = 7,
          .pull_request_url = "https://github.com/octo/app/pull/7",
          .feedback_work_plan_id = "active-task-feedback-plan-47d9e1a8f79885a9",
          .summary = "Rename as asked.",
          .files = {sample_file_proposal()},
          .validation_commands = {sample_command()},
          .risks = {"Review may continue."},
          .blockers = {"Checks pending."},
          .source = ActiveTaskWorkPlanSource::aiProvider,
          .ai_provider = AiProviderId::codex,
          .ai_model = "Codex CLI",
          .queued_action_id = "ws-0123456789abcdef-feedback-fix-c408df8108eff59d",
          .queued_at = 1700000100,
          .generated_at = generated_at};
}

// The diff is a parameter so that tests can vary its text, for example its length or content; the
// other fields stay as they are. The default holds just the two file header lines and no hunk, so
// a test that needs changed lines has to pass its own.
inline ActiveTaskPatchFileChange sample_file_change(std::string diff = "--- a/src/login.ts\n+++ b/src/login.ts\n") {
  // The enumerator ends in an underscore because delete is a C++ keyword.
  return {.path = "src/login.ts",
          .change_type = ActiveTaskPatchChangeType::delete_,
          .summary = "Remove the old handler.",
          .unified_diff = std::move(diff),
          .risk = ActionRisk::high};
}

// Takes no diff, so a test that wants another patch text replaces the entry in files after the
// call, for instance with sample_file_change(text).
inline ActiveTaskPatchPreview sample_patch_preview(std::string id = "active-task-patch-preview-47d9e1a8f79885a9",
                                                   std::uint64_t generated_at = 1700000000) {
  // implementation_proposal_id and implementation_action_id repeat literals from
  // sample_implementation_proposal, while queued_action_id is the preview's own action. Mixing up
  // the two action ids would break the link from preview to proposal.
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .issue_title = "Fix the login",
          .branch_name = "feature/x",
          .implementation_proposal_id = "active-task-implementation-47d9e1a8f79885a9",
          .implementation_action_id = "ws-0123456789abcdef-implementation-7e6177985bacbabd",
          .summary = "Fix the handler.",
          .files = {sample_file_change()},
          .validation_commands = {sample_command()},
          .risks = {"Sessions may break."},
          .blockers = {"Does not apply."},
          .source = ActiveTaskWorkPlanSource::aiProvider,
          .ai_provider = AiProviderId::mock,
          .ai_model = "Codex CLI",
          .queued_action_id = "ws-0123456789abcdef-patch-66c093f532fa58b8",
          .queued_at = 1700000100,
          .generated_at = generated_at};
}

// The sizes are fixed numbers, not measured from a file: 1200 bytes and 40 lines, well below the
// 24576 bytes per file that sample_file_context_pack allows.
inline ActiveTaskFileContextEntry sample_context_entry() {
  return {.path = "src/login.ts",
          .reason = "Holds the form.",
          .byte_count = 1200,
          .line_count = 40,
          .language = "TypeScript",
          .summary = "A form handler.",
          .signals = {"exports login"}};
}

// Holds one file that was taken and one that was skipped, so both lists have an entry; the skipped
// path climbs out of the workspace with "..", which matches its reason.
inline ActiveTaskFileContextPack sample_file_context_pack(std::string id = "active-task-file-context-47d9e1a8f79885a9",
                                                          std::uint64_t generated_at = 1700000000) {
  // The total limit equals four full files (4 x 24576 = 98304), so with files of the largest size
  // the byte total is used up before the count of 8 is reached.
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .files = {sample_context_entry()},
          .skipped = {{.path = "../etc/passwd", .reason = "Path is not a safe relative workspace path."}},
          .limits = {.max_files = 8, .max_bytes_per_file = 24576, .max_total_bytes = 98304},
          .generated_at = generated_at};
}

// The issue number stands in three places: issue_number, the title's "(#42)" and the body's
// "Closes #42." A test that changes one of them has to change the others to keep the proposal
// consistent.
inline ActiveTaskPullRequestProposal sample_pull_request_proposal(
    std::string id = "active-task-pull-request-proposal-47d9e1a8f79885a9", std::uint64_t generated_at = 1700000000) {
  return {.id = std::move(id),
          .user_id = "u1",
          .project_item_id = "PVTI_1",
          .workspace_id = "ws-0123456789abcdef",
          .repository_full_name = "octo/app",
          .issue_number = 42,
          .issue_title = "Fix the login",
          .branch_name = "feature/x",
          .base_branch = "main",
          .title = "Fix the login (#42)",
          .body = "Closes #42.",
          .draft = false,
          .blockers = {"Uncommitted changes."},
          .warnings = {"No checks."},
          .generated_at = generated_at};
}

// User and item are parameters so that a test can build links for several pairs; the defaults
// match the other samples. Workspace id and path stay fixed, so links for different pairs still
// point to the same workspace.
inline GitHubActiveTaskWorkspaceLink sample_workspace_link(std::string user = "u1", std::string item = "PVTI_1",
                                                           std::uint64_t linked_at = 1700000000) {
  return {.user_id = std::move(user),
          .project_item_id = std::move(item),
          .workspace_id = "ws-0123456789abcdef",
          .workspace_path = "/home/u/app",
          .linked_at = linked_at};
}

}  // namespace bv::test
