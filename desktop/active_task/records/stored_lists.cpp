/*
 * Stores the active task's artifacts and workspace links as lists, one file per record type. A
 * specialization of ListFile ties a record type to its file and to the audit event of its save, so
 * one read template and one save template serve the artifact types. A save passes a callback to
 * the typed file's update; the callback reshapes the list through place_artifact, and an audit
 * event follows only once that update has succeeded. The prepare, commit and size check of patch
 * previews go through place_artifact too, so they order and trim as a plain save does. Workspace
 * links have their own replace and cap rules.
 */
#include "desktop/active_task/records/stored_lists.hpp"

#include <algorithm>
#include <optional>

#include "core/format.hpp"
#include "core/list_cap.hpp"
#include "core/try.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {

// The audit event a save appends: its id prefix and its message with "{}" for the issue number.
struct DraftedEvent {
  // Both members view string literals, which lets the event be a constexpr member with no owner
  // for its text.
  std::string_view id_prefix;
  std::string_view message;
};

// One list file (its declaration in the data directory) and the audit event of a save.
template <class T>
struct ListFile;

// The primary template is only declared, so using a record type that has no specialization fails
// to compile.
template <>
struct ListFile<ActiveTaskWorkPlan> {
  static constexpr const StateFileSpec& spec = state_files::active_task_work_plans;
  static constexpr std::optional<DraftedEvent> drafted =
      DraftedEvent{"active-task-work-plan", "Drafted active task work plan for issue #{}."};
};
template <>
struct ListFile<ActiveTaskFileContextPack> {
  static constexpr const StateFileSpec& spec = state_files::active_task_file_context_packs;
  // An empty `drafted` is tested at compile time in save_artifact, which then leaves out its audit
  // block for this type.
  static constexpr std::optional<DraftedEvent> drafted = std::nullopt;
};
template <>
struct ListFile<ActiveTaskImplementationProposal> {
  static constexpr const StateFileSpec& spec = state_files::active_task_implementation_proposals;
  static constexpr std::optional<DraftedEvent> drafted = std::nullopt;
};
template <>
struct ListFile<ActiveTaskPatchPreview> {
  static constexpr const StateFileSpec& spec = state_files::active_task_patch_previews;
  static constexpr std::optional<DraftedEvent> drafted = std::nullopt;
};
template <>
struct ListFile<ActiveTaskFeedbackWorkPlan> {
  static constexpr const StateFileSpec& spec = state_files::active_task_feedback_work_plans;
  static constexpr std::optional<DraftedEvent> drafted =
      DraftedEvent{"active-task-feedback-work-plan", "Drafted PR feedback work plan for issue #{}."};
};
template <>
struct ListFile<ActiveTaskFeedbackFixProposal> {
  static constexpr const StateFileSpec& spec = state_files::active_task_feedback_fix_proposals;
  static constexpr std::optional<DraftedEvent> drafted =
      DraftedEvent{"active-task-feedback-fix-proposal", "Drafted PR feedback fix proposal for issue #{}."};
};
template <>
struct ListFile<ActiveTaskPullRequestProposal> {
  static constexpr const StateFileSpec& spec = state_files::active_task_pull_request_proposals;
  static constexpr std::optional<DraftedEvent> drafted = std::nullopt;
};
template <>
struct ListFile<GitHubActiveTaskWorkspaceLink> {
  // There is no `drafted` here: links are matched by a pair of fields and have their own save
  // function, and save_artifact would not compile for them.
  static constexpr const StateFileSpec& spec = state_files::active_task_workspace_links;
};

// The typed list file of T's records.
template <class T>
const StateFile<std::vector<T>> list_file{ListFile<T>::spec};

// Gives a snapshot. A caller that means to write the list back goes through update or lock
// instead, which keep the read and the write together.
template <class T>
std::expected<std::vector<T>, std::string> read_list() {
  return list_file<T>.read();
}

// Puts the record into the list as a save does: replacing its id, ordered, capped.
template <class T>
void place_artifact(std::vector<T>& list, const T& record) {
  // `record` must not refer to an element of `list`, because the erase would shift or destroy it
  // before the insert below copies it.
  std::erase_if(list, [&](const T& entry) { return entry.id == record.id; });
  list.insert(list.begin(), record);
  // The comparison has to be a strict `>`: with `>=` two equal times would each come before the
  // other, which std::stable_sort does not allow. Sorting the whole list also repairs an order
  // that was wrong in the file.
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.generated_at > b.generated_at; });
  // The record is spared by id because the sort may have put it last. With 100 stored entries of
  // times 100 to 199 and a record of time 1, it lands at index 100, and a plain cut to 100 would
  // drop the very record being saved.
  trim_to_cap_sparing(list, kActiveTaskArtifactListCap, [&](const T& entry) { return entry.id == record.id; });
}

// With `spare_ai_draft`, a record not drafted by the AI leaves a stored AI draft of its id in
// place: nothing is written and no audit event is appended.
template <class T>
std::expected<T, std::string> save_artifact(T record, bool spare_ai_draft = false) {
  using File = ListFile<T>;
  // Declared outside the callback, whose result is void, so that the decision taken inside it is
  // still known after the update.
  bool spared = false;
  // An error from the update leaves the function here, before any audit event.
  BV_TRY(list_file<T>.update([&](std::vector<T>& list) -> std::expected<void, std::string> {
    // For a record type without a `source` this block is dropped, and `spare_ai_draft` then has no
    // effect.
    if constexpr (requires { record.source; }) {
      if (spare_ai_draft && record.source != ActiveTaskWorkPlanSource::aiProvider) {
        // The lookup uses the list as read inside the update, not an earlier snapshot. The pointer
        // goes into `list`, so it may be used only until place_artifact changes it.
        const T* stored = find_active_task_artifact(list, record.id);
        spared = stored && stored->source == ActiveTaskWorkPlanSource::aiProvider;
        if (spared) return {};
      }
    }
    place_artifact(list, record);
    return {};
  }));
  // The caller gets its own record back, not the stored AI draft.
  if (spared) return record;
  // The block is not instantiated for types without an event, so those need not have the fields it
  // reads.
  if constexpr (File::drafted.has_value()) {
    // The record's id alone would repeat when the same record is saved twice; audit_event_id is
    // what makes the two events differ.
    AuditEvent event{.id = audit_event_id(File::drafted->id_prefix, record.id),
                     .kind = AuditEventKind::planDrafted,
                     .workspace_id = record.workspace_id,
                     .plan_id = record.id,
                     .action_id = std::nullopt,
                     .message = fmt(File::drafted->message, record.issue_number),
                     .created_at = record.generated_at};
    // A retry after a failure here does not duplicate the record in the list, since place_artifact
    // replaces the entry of the same id.
    BV_TRY(append_audit_event(std::move(event)));
  }
  return record;
}

}  // namespace

std::expected<std::vector<ActiveTaskWorkPlan>, std::string> read_active_task_work_plans() {
  return read_list<ActiveTaskWorkPlan>();
}
std::expected<std::vector<ActiveTaskFileContextPack>, std::string> read_active_task_file_context_packs() {
  return read_list<ActiveTaskFileContextPack>();
}
std::expected<std::vector<ActiveTaskImplementationProposal>, std::string> read_active_task_implementation_proposals() {
  return read_list<ActiveTaskImplementationProposal>();
}
std::expected<std::vector<ActiveTaskPatchPreview>, std::string> read_active_task_patch_previews() {
  return read_list<ActiveTaskPatchPreview>();
}
std::expected<std::vector<ActiveTaskFeedbackWorkPlan>, std::string> read_active_task_feedback_work_plans() {
  return read_list<ActiveTaskFeedbackWorkPlan>();
}
std::expected<std::vector<ActiveTaskFeedbackFixProposal>, std::string> read_active_task_feedback_fix_proposals() {
  return read_list<ActiveTaskFeedbackFixProposal>();
}
std::expected<std::vector<ActiveTaskPullRequestProposal>, std::string> read_active_task_pull_request_proposals() {
  return read_list<ActiveTaskPullRequestProposal>();
}
std::expected<std::vector<GitHubActiveTaskWorkspaceLink>, std::string> read_active_task_workspace_links() {
  return read_list<GitHubActiveTaskWorkspaceLink>();
}

std::expected<ActiveTaskWorkPlan, std::string> save_active_task_work_plan(ActiveTaskWorkPlan plan) {
  return save_artifact(std::move(plan));
}
std::expected<ActiveTaskFileContextPack, std::string> save_active_task_file_context_pack(ActiveTaskFileContextPack pack) {
  return save_artifact(std::move(pack));
}
std::expected<ActiveTaskImplementationProposal, std::string> save_active_task_implementation_proposal(
    ActiveTaskImplementationProposal proposal) {
  return save_artifact(std::move(proposal));
}
std::expected<ActiveTaskPatchPreview, std::string> save_active_task_patch_preview(ActiveTaskPatchPreview preview) {
  return save_artifact(std::move(preview));
}
// The entry keeps its position because place_artifact is not used. A `change` that alters
// `generated_at` would therefore leave the list out of order until the next save sorts it.
std::expected<void, std::string> change_active_task_patch_preview(
    std::string_view id, const std::function<bool(ActiveTaskPatchPreview&)>& change) {
  const auto& file = list_file<ActiveTaskPatchPreview>;
  // `held` lives until the function returns and is handed to both the read and the write, so no
  // other save can come between them.
  auto held = BV_TRY(file.lock());
  auto list = BV_TRY(file.read(held));
  auto stored = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
  // The order of the tests matters: `change` is called only after the end iterator has been ruled
  // out.
  if (stored == list.end() || !change(*stored)) return {};
  return file.write(held, list);
}
std::expected<PreparedPatchPreviewSave, std::string> prepare_active_task_patch_preview_save(
    ActiveTaskPatchPreview preview) {
  // A prepared change covers the list file alone, and the commit appends no event. The build stops
  // here if previews are ever given one.
  static_assert(!ListFile<ActiveTaskPatchPreview>::drafted.has_value(), "a save that audits is not prepared whole");
  auto change = BV_TRY(list_file<ActiveTaskPatchPreview>.prepare(
      [&](std::vector<ActiveTaskPatchPreview>& list) -> std::expected<void, std::string> {
        place_artifact(list, preview);
        return {};
      }));
  // `preview` may be moved only now, because the callback above reads it by reference. It is kept
  // beside the change since the commit needs it to place the record again.
  return PreparedPatchPreviewSave{std::move(preview), std::move(change)};
}
std::expected<ActiveTaskPatchPreview, std::string> commit_active_task_patch_preview_save(
    PreparedPatchPreviewSave& prepared) {
  // The placing step is passed again so that it can be applied to the list as it stands at commit
  // time.
  BV_TRY(list_file<ActiveTaskPatchPreview>.commit(
      prepared.change, [&](std::vector<ActiveTaskPatchPreview>& list) -> std::expected<void, std::string> {
        place_artifact(list, prepared.preview);
        return {};
      }));
  return prepared.preview;
}
std::expected<void, std::string> check_active_task_patch_preview_fits(const ActiveTaskPatchPreview& preview) {
  auto list = BV_TRY(read_list<ActiveTaskPatchPreview>());
  place_artifact(list, preview);
  // The size is that of the whole list after replacing and trimming, so a large preview can fit
  // when it takes the place of another with its id. The answer holds only for the list just read.
  return check_state_write_size(ListFile<ActiveTaskPatchPreview>::spec.label, write_pretty(list).size());
}
std::expected<ActiveTaskFeedbackWorkPlan, std::string> save_active_task_feedback_work_plan(
    ActiveTaskFeedbackWorkPlan plan) {
  return save_artifact(std::move(plan));
}
std::expected<ActiveTaskFeedbackFixProposal, std::string> save_active_task_feedback_fix_proposal(
    ActiveTaskFeedbackFixProposal proposal) {
  return save_artifact(std::move(proposal));
}
std::expected<ActiveTaskPullRequestProposal, std::string> save_active_task_pull_request_proposal(
    ActiveTaskPullRequestProposal proposal) {
  return save_artifact(std::move(proposal));
}

// The draft overloads differ from the named saves only in the `true`. A new overload needs a
// record type with a `source`, or the flag is ignored without an error.
std::expected<ActiveTaskWorkPlan, std::string> save_active_task_draft(ActiveTaskWorkPlan plan) {
  return save_artifact(std::move(plan), true);
}
std::expected<ActiveTaskImplementationProposal, std::string> save_active_task_draft(
    ActiveTaskImplementationProposal proposal) {
  return save_artifact(std::move(proposal), true);
}
std::expected<ActiveTaskPatchPreview, std::string> save_active_task_draft(ActiveTaskPatchPreview preview) {
  return save_artifact(std::move(preview), true);
}
std::expected<ActiveTaskFeedbackFixProposal, std::string> save_active_task_draft(ActiveTaskFeedbackFixProposal proposal) {
  return save_artifact(std::move(proposal), true);
}

// Nothing is merged: a stored link that is not in `links` is gone afterwards, and an empty vector
// empties the list.
std::expected<void, std::string> write_active_task_workspace_links(
    const std::vector<GitHubActiveTaskWorkspaceLink>& links) {
  return list_file<GitHubActiveTaskWorkspaceLink>.write(links);
}

std::expected<GitHubActiveTaskWorkspaceLink, std::string> save_active_task_workspace_link(
    GitHubActiveTaskWorkspaceLink link) {
  BV_TRY(list_file<GitHubActiveTaskWorkspaceLink>.update(
      [&](std::vector<GitHubActiveTaskWorkspaceLink>& links) -> std::expected<void, std::string> {
        // Both fields must match, so saving u/i leaves u/j and v/i alone.
        std::erase_if(links, [&](const GitHubActiveTaskWorkspaceLink& l) {
          return l.user_id == link.user_id && l.project_item_id == link.project_item_id;
        });
        links.insert(links.begin(), link);
        // The new link is at index 0 and the cut is at the back, so it cannot be dropped: 200
        // stored links plus a new one make 201, and the last goes. The size test is needed because
        // resize would otherwise fill a shorter list with default links.
        if (links.size() > kActiveTaskWorkspaceLinkCap) links.resize(kActiveTaskWorkspaceLinkCap);
        return {};
      }));
  return link;
}

}  // namespace bv
