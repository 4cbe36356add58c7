#pragma once
// The commands with which the page fetches an active-task artifact back. All synchronous; each
// answers the record in its compact form, or null when none is stored (no file is created).
//
// `github_active_task_{work_plan,file_context,implementation_proposal,patch_preview,
// feedback_work_plan,feedback_fix_proposal,feedback_fix_patch_preview}_get` (`userId`,
// `projectItemId`, `workspaceId`) build the kind's id (identifiers.hpp, with its messages) and
// answer the first stored entry with that id. `github_active_task_pr_proposal_get` (same
// arguments) normalises the user, the project item and the workspace, in that order, and answers
// the first proposal whose three fields equal them exactly (its `id` plays no part).
// `github_active_task_workspace_link_get` (`userId`, `projectItemId`) answers the first link of
// that pair.

namespace bv {

class CommandTable;

void register_active_task_record_commands(CommandTable& table);

}  // namespace bv
