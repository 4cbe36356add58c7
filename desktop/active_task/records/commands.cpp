/*
 * Registers the lookups that return stored records of an active task. A getter checks its ids,
 * loads the whole list of its kind and returns the first match. A record that is not there is a
 * success with an empty optional, while a rejected id or a failed read is an error, passed up
 * early by BV_TRY. Most kinds are found through one combined id; pull request proposals and
 * workspace links are compared field by field.
 */
#include "desktop/active_task/records/commands.hpp"

#include <optional>
#include <string>

#include "core/text.hpp"
#include "core/try.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

template <class T>
using Fetched = std::expected<std::optional<T>, std::string>;

// The first entry of the kind's list whose `id` is the one built from the three arguments.
template <ActiveTaskArtifactKind Kind, class T, std::expected<std::vector<T>, std::string> (*Read)()>
Fetched<T> get_by_id(std::string user_id, std::string project_item_id, std::string workspace_id) {
  // The id is built before the list is read, so bad arguments fail without touching the stored
  // records.
  auto id = BV_TRY(active_task_artifact_id(Kind, user_id, project_item_id, workspace_id));
  auto list = BV_TRY(Read());
  // The pointer leads into the local list, so the record has to be copied out before the list is
  // gone.
  if (const T* found = find_active_task_artifact(list, id)) return std::optional<T>(*found);
  return std::optional<T>();
}

struct NormalizedTask {
  std::string user_id;
  std::string project_item_id;
};

// The user id, then the project item id, each trimmed and checked; the first failure is returned.
std::expected<NormalizedTask, std::string> normalized_task(std::string_view user_id, std::string_view project_item_id) {
  auto user = BV_TRY(normalized_user_id(user_id));
  auto item = BV_TRY(normalized_project_item_id(project_item_id));
  return NormalizedTask{std::move(user), std::move(item)};
}

// The arguments are normalized but the stored fields are compared as they are, so a record is
// found only if it was saved in normalized form.
Fetched<ActiveTaskPullRequestProposal> pr_proposal_get(std::string user_id, std::string project_item_id,
                                                       std::string workspace_id) {
  auto task = BV_TRY(normalized_task(user_id, project_item_id));
  auto workspace = BV_TRY(normalized_workspace_id(workspace_id));
  auto list = BV_TRY(read_active_task_pull_request_proposals());
  // The loop variable is not const, so the match can be moved out of a list that is dropped
  // anyway.
  for (auto& p : list)
    if (p.user_id == task.user_id && p.project_item_id == task.project_item_id && p.workspace_id == workspace)
      return std::optional<ActiveTaskPullRequestProposal>(std::move(p));
  return std::optional<ActiveTaskPullRequestProposal>();
}

// A link is looked up by user and project item alone, since the workspace is part of what the
// caller wants to learn.
Fetched<GitHubActiveTaskWorkspaceLink> workspace_link_get(std::string user_id,
                                                          std::string project_item_id) {
  auto task = BV_TRY(normalized_task(user_id, project_item_id));
  auto links = BV_TRY(read_active_task_workspace_links());
  for (auto& link : links)
    if (link.user_id == task.user_id && link.project_item_id == task.project_item_id)
      return std::optional<GitHubActiveTaskWorkspaceLink>(std::move(link));
  return std::optional<GitHubActiveTaskWorkspaceLink>();
}

// Fits only handlers that take exactly user, project item and workspace, in this order.
template <auto Handler>
void add_task_getter(CommandTable& table, std::string_view name) {
  table.add(command<Handler>(name, Mode::Sync, arg<std::string>("userId"), arg<std::string>("projectItemId"),
                             arg<std::string>("workspaceId")));
}

}  // namespace

void register_active_task_record_commands(CommandTable& table) {
  using K = ActiveTaskArtifactKind;
  // The compiler checks that the record type fits the reader, but not that the kind does. A wrong
  // kind would build and then look for ids of another kind.
  add_task_getter<get_by_id<K::workPlan, ActiveTaskWorkPlan, read_active_task_work_plans>>(
      table, "github_active_task_work_plan_get");
  add_task_getter<get_by_id<K::fileContextPack, ActiveTaskFileContextPack, read_active_task_file_context_packs>>(
      table, "github_active_task_file_context_get");
  add_task_getter<get_by_id<K::implementationProposal, ActiveTaskImplementationProposal,
                            read_active_task_implementation_proposals>>(
      table, "github_active_task_implementation_proposal_get");
  add_task_getter<get_by_id<K::patchPreview, ActiveTaskPatchPreview, read_active_task_patch_previews>>(
      table, "github_active_task_patch_preview_get");
  add_task_getter<get_by_id<K::feedbackWorkPlan, ActiveTaskFeedbackWorkPlan, read_active_task_feedback_work_plans>>(
      table, "github_active_task_feedback_work_plan_get");
  add_task_getter<get_by_id<K::feedbackFixProposal, ActiveTaskFeedbackFixProposal,
                            read_active_task_feedback_fix_proposals>>(table,
                                                                      "github_active_task_feedback_fix_proposal_get");
  // Uses the same record type and reader as the patch preview getter above; the kind that goes
  // into the id is all that separates the two.
  add_task_getter<get_by_id<K::feedbackFixPatchPreview, ActiveTaskPatchPreview, read_active_task_patch_previews>>(
      table, "github_active_task_feedback_fix_patch_preview_get");
  add_task_getter<pr_proposal_get>(table, "github_active_task_pr_proposal_get");
  // Registered directly because its handler takes two arguments and does not fit the helper.
  table.add(command<workspace_link_get>("github_active_task_workspace_link_get", Mode::Sync,
                                        arg<std::string>("userId"), arg<std::string>("projectItemId")));
}

}  // namespace bv
