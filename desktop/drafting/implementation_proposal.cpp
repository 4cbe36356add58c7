/*
 * Builds two kinds of proposal, one for a claimed issue and one for feedback on a pull request,
 * each first from local data alone and then refined by an AI answer. The draft functions check the
 * plan against the task and scan, turn its file targets into file entries and record missing
 * inputs as blockers or risks. The prompt functions put that local result into a JSON context as
 * the fallback. The merge functions copy the local proposal and overlay the parsed answer, so
 * identity and branch fields come from the local copy. Shared templates serve both proposal types,
 * and a ProposalDraft constant supplies the differing wording.
 */
#include "desktop/drafting/implementation_proposal.hpp"

#include <algorithm>
#include <map>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/active_task/checks/artifact_checks.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/drafting/draft_json.hpp"
#include "desktop/drafting/draft_text.hpp"
#include "desktop/drafting/work_plan.hpp"

namespace bv {

namespace {

// Counts entries before repeats are dropped: eight usable targets of which two share a path end as
// seven files, and a ninth target is not looked at. Targets whose path is rejected do not use up a
// place.
constexpr size_t kMaxFiles = 8;
// Applies only when the plan yields no usable target and the files come from the context pack
// instead.
constexpr size_t kPackCandidates = 6;
// In characters, as truncate_chars counts them, for the intent of local and drafted files alike.
constexpr size_t kIntentLimit = 260;

// An example answer rather than a schema: the values describe what belongs in each place, and the
// single array elements stand for lists of that form. The keys have to stay in step with the JSON
// schema below, since the model is shown both.
Json proposal_shape(std::string_view summary) {
  return {{"blockers", {"blocker strings"}},
          {"files",
           {{{"expectedChanges", {"natural-language change item"}},
             {"intent", "why this file should change or be inspected before changing"},
             {"newFile", false},
             {"path", "relative/path"},
             {"risk", "low|medium|high"}}}},
          {"risks", {"risk strings"}},
          {"summary", summary},
          {"validationCommands", Json::array({validation_command_example()})}};
}

// The parameters are named after the place their sentence takes in the prompt: the second says
// what to draft, the fourth which inputs may be used. The fixed sentences around them hold for
// both drafts, so a change here alters both prompts.
std::string system_text(std::string_view second, std::string_view fourth) {
  return fmt("You are Brimvale, a local-gated AI software engineer. {} Do not write code, do not produce patches, do not "
             "invent file contents, and do not execute commands. {} Each file entry must explain intent and expected "
             "changes in reviewable natural language. Return one valid JSON object matching the requested schema. Do not "
             "include Markdown fences or commentary.",
             second, fourth);
}

// What tells the two proposal drafts apart: what the model is asked and from what, the draft's
// name, the summary its answer shape asks for, and its own rules: which files it may target,
// which plan holds the validation commands, what the scope is.
struct ProposalDraft {
  // Fills the second sentence of the system prompt.
  std::string_view asked;
  // Fills the fourth sentence of the system prompt and has to name the same inputs that the user
  // prompt really carries.
  std::string_view inputs;
  std::string_view draft;  // "active task implementation proposal"
  // Stands as the summary value in the example answer.
  std::string_view summary_hint;
  std::string_view target_rule;
  // Completes the sentence "only use commands present in the ...", so it is a bare noun phrase
  // without article or full stop.
  std::string_view commands_from;  // "active task work plan"
  std::string_view scope_rule;
};

// Initialised by position, and the seven members are all string views, so two swapped entries
// would still compile and only show up as a garbled prompt. The views point at string literals,
// which live as long as the program.
constexpr ProposalDraft kImplementationDraft{
    "Draft a concrete implementation proposal for one claimed GitHub issue.",
    "Use only the task metadata, active work plan, and bounded file context summaries provided.",
    "active task implementation proposal",
    "short implementation proposal summary",
    "Only target files from the work plan or file context pack unless a new file is clearly justified.",
    "active task work plan",
    "Keep the scope narrow to the GitHub issue."};

constexpr ProposalDraft kFeedbackFixDraft{
    "Draft a concrete feedback fix proposal for one existing pull request.",
    "Use only the GitHub task metadata, PR feedback work plan, and local fallback proposal provided.",
    "active PR feedback fix proposal",
    "short PR feedback fix proposal summary",
    "Only target files from the feedback work plan unless a new file is clearly justified by feedback.",
    "feedback work plan",
    "Keep the scope limited to failed checks, requested review changes, and inline review comments."};

// Three rules are fixed and three come from the draft. For the feedback draft the command rule
// reads "For validationCommands, only use commands present in the feedback work plan." The rule on
// commands is also enforced in code: the merge passes the answer's commands through a filter that
// is given the plan's list.
std::vector<std::string> proposal_rules(const ProposalDraft& draft) {
  return {"Do not output code snippets, patches, or final file contents.",
          std::string(draft.target_rule),
          "If a new file is needed, mark newFile true and explain why in intent.",
          fmt("For validationCommands, only use commands present in the {}.", draft.commands_from),
          std::string(draft.scope_rule),
          "Blockers must be true stop conditions; uncertainty should usually be a risk."};
}

// The user prompt of a proposal draft: the plan it follows (and the file context pack) under
// their keys, the local fallback proposal, the shape of the answer, the rules and the task, as
// one JSON context (keys sorted).
template <class Proposal>
std::string proposal_user_prompt(const ProposalDraft& draft, Json sections, const Proposal& local,
                                 const GitHubActiveTask& task) {
  // The caller's sections become the top level of the context. The four keys assigned below would
  // overwrite sections of the same name, so a caller must not use them for its own.
  Json context = std::move(sections);
  // The local proposal goes in with the same five keys as the requested answer, so the model can
  // keep, change or drop its parts one by one.
  context["localFallbackProposal"] = {{"blockers", local.blockers},
                                      {"files", json_list(local.files)},
                                      {"risks", local.risks},
                                      {"summary", local.summary},
                                      {"validationCommands", json_list(local.validation_commands)}};
  context["requiredJsonShape"] = proposal_shape(draft.summary_hint);
  context["rules"] = proposal_rules(draft);
  context["task"] = prompt_task_object(task);
  return fmt("Draft the {} from this JSON context:\n", draft.draft) + prompt_context_text(context);
}

// Two messages in a fixed order, the system text and then the user prompt. The prompt is taken by
// value and moved, because it holds the whole context and can be long.
CompletionRequest proposal_completion_request(AiProviderId provider, const ProposalDraft& draft,
                                              std::string user_prompt) {
  return {{{AiRole::system, system_text(draft.asked, draft.inputs)}, {AiRole::user, std::move(user_prompt)}},
          provider};
}

// Words for the change items of the feedback proposal. Kinds other than the two named fall to the
// default label, which fits because the caller passes only actionable signals, and the one kind
// left among those is the review comment.
std::string_view kind_label(ActiveTaskFeedbackSignalKind kind) {
  switch (kind) {
    case ActiveTaskFeedbackSignalKind::checkFailure: return "failed check feedback";
    case ActiveTaskFeedbackSignalKind::reviewChange: return "requested review change";
    default: return "inline review comment";
  }
}

// The summary, files, commands, risks, blockers and AI markers shared by both merges.
template <class Proposal>
void merge_proposal_fields(Proposal& merged, const Proposal& local, const std::vector<ActiveTaskWorkPlanCommand>& known,
                           AiImplementationProposalDraft& draft, AiProviderId provider, std::string_view model_label) {
  // Each field combines answer and local value in its own way: the summary takes the first that is
  // not empty, the files are the drafted ones or the complete local list, and risks and blockers
  // are built from both sides. An unusable part of the answer therefore does not discard the rest.
  merged.summary = first_non_empty_truncated(draft.summary, local.summary, 700);
  merged.files = sanitize_ai_implementation_files(draft.files, local.files);
  // The plan's commands, not those of the local proposal, are the reference for what the answer
  // may name.
  merged.validation_commands = sanitize_ai_validation_commands(draft.validation_commands, known);
  merged.risks = merged_risks(local.risks, draft.risks);
  merged.blockers = merged_blockers(local.blockers, draft.blockers);
  merged.source = ActiveTaskWorkPlanSource::aiProvider;
  merged.ai_provider = provider;
  merged.ai_model = std::string(model_label);
  // The merged proposal starts as a copy of the local one, so without these resets it would carry
  // the queue mark of an action that was made for the local content.
  merged.queued_action_id.reset();
  merged.queued_at.reset();
}

// Whose proposal it is: the task's user and project item (trimmed), the scanned workspace, the
// repository, issue and branch.
template <class Proposal>
void set_task_fields(Proposal& p, const GitHubActiveTask& task, const WorkspaceScanResult& scan) {
  // A template, because the two proposal types share these field names but are separate types. The
  // id is not set here: each draft function derives it with its own identifier function.
  p.user_id = std::string(trim(task.user_id));
  p.project_item_id = std::string(trim(task.project_item_id));
  p.workspace_id = scan.workspace_id;
  p.repository_full_name = task.repository_full_name;
  p.issue_number = task.number;
  p.issue_title = task.title;
  p.branch_name = task.branch_name;
}

}  // namespace

// Keeps the first entry for a path and the order of the input; later entries are dropped whole,
// not merged into the first. Paths are compared as exact strings, so they should be in one cleaned
// spelling beforehand. The search is quadratic, which the small file limits keep cheap.
std::vector<ActiveTaskImplementationFileProposal> dedupe_implementation_files(
    std::vector<ActiveTaskImplementationFileProposal> files) {
  std::vector<ActiveTaskImplementationFileProposal> out;
  for (auto& f : files)
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.path == f.path; })) out.push_back(std::move(f));
  return out;
}

std::vector<ActiveTaskImplementationFileProposal> sanitize_ai_implementation_files(
    const std::vector<AiImplementationFileProposalDraft>& drafted,
    const std::vector<ActiveTaskImplementationFileProposal>& fallback) {
  // Gathers drafted files in the order of the answer until the limit is reached. An entry needs a
  // path that can be cleaned and at least one change item left after cutting; other gaps are
  // filled with defaults.
  std::vector<ActiveTaskImplementationFileProposal> files;
  for (const auto& d : drafted) {
    if (files.size() >= kMaxFiles) break;
    // Cleaning comes before the comparison by path at the end, so two spellings that clean to the
    // same path count as repeats there.
    auto path = sanitize_relative_path(d.path);
    if (!path) continue;
    auto changes = cut_drafted_texts(d.expected_changes, kDraftedTextLimit, 8);
    // A file without any stated change gives a reader nothing to judge, so it is skipped and
    // leaves its place to a later entry.
    if (changes.empty()) continue;
    const std::string_view intent = trim(d.intent);
    // A blank intent gets a stock sentence and a missing risk counts as medium, so an entry is not
    // lost over either.
    files.push_back({*path,
                     truncate_chars(intent.empty() ? "AI selected this file for a proposed implementation change." : intent,
                                    kIntentLimit),
                     std::move(changes), d.risk.value_or(ActionRisk::medium), d.new_file});
  }
  // All or nothing: the fallback is returned only when no drafted file was usable. With one usable
  // entry out of five the result is that one file, without any local files added.
  if (files.empty()) return fallback;
  return dedupe_implementation_files(std::move(files));
}

std::expected<ActiveTaskImplementationProposal, std::string> draft_active_task_implementation_proposal(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskWorkPlan& plan,
    const ActiveTaskFileContextPack& pack) {
  // Comes first, so that a plan made for another task or workspace ends the call with an error
  // before anything is drafted from it.
  BV_TRY(ensure_active_task_plan_matches(task, scan, plan));
  // Points into pack.files, which outlives the map. If two entries share a path, the later one
  // wins. The keys are the pack's own spellings while the lookup below uses cleaned ones, so an
  // entry is found only where the two agree.
  std::map<std::string, const ActiveTaskFileContextEntry*> by_path;
  for (const auto& entry : pack.files) by_path[entry.path] = &entry;

  std::vector<ActiveTaskImplementationFileProposal> files;
  // Follows the order of the plan, so when there are more than eight usable targets the earliest
  // ones stay.
  for (const auto& target : plan.file_targets) {
    if (files.size() >= kMaxFiles) break;
    auto path = sanitize_relative_path(target.path);
    if (!path) continue;
    const std::string_view reason = trim(target.reason);
    // The list opens with the instruction to inspect and ends with the one to stay narrow. A
    // context summary, where the pack has one, goes between them, so a file has two or three
    // items.
    std::vector<std::string> changes{"Inspect the file against the issue scope before generating a patch."};
    if (auto it = by_path.find(*path); it != by_path.end())
      changes.push_back("Use the bounded context summary: " + truncate_chars(it->second->summary, 180));
    changes.emplace_back("Keep the proposed edit narrow and avoid unrelated cleanup.");
    files.push_back({*path,
                     truncate_chars(reason.empty() ? "Candidate implementation file from the active work plan." : reason,
                                    kIntentLimit),
                     std::move(changes), ActionRisk::medium, false});
  }
  // Second source of files, used only when no plan target had a usable path. It takes the first
  // six pack entries with their paths as they stand; a plan with a single usable target gets no
  // additions from the pack.
  if (files.empty()) {
    for (size_t i = 0; i < pack.files.size() && i < kPackCandidates; ++i)
      files.push_back({pack.files[i].path,
                       "Candidate implementation file from the file context pack.",
                       {"Inspect the summarized file context before generating a patch.",
                        "Keep the proposed edit narrow and issue-scoped."},
                       ActionRisk::medium,
                       false});
  }
  files = dedupe_implementation_files(std::move(files));

  ActiveTaskImplementationProposal p;
  // Missing context and missing targets are blockers, not errors: the proposal is still returned,
  // so the reader can see what has to be done first. With an empty pack and no usable target both
  // are set.
  if (pack.files.empty()) p.blockers.emplace_back("Read file context before drafting an implementation proposal.");
  if (files.empty()) p.blockers.emplace_back("No file-level implementation targets were available.");
  std::vector<std::string> risks = plan.risks;
  // Missing validation commands are only a risk, since the scope can be judged without them. The
  // note is added to a copy of the plan's risks before they are normalised.
  if (plan.validation_commands.empty()) risks.emplace_back(kNoValidationCommandRisk);
  // The id is derived from user, project item and workspace. No time or random part is passed in,
  // and a failure here ends the draft.
  p.id = BV_TRY(active_task_implementation_proposal_id(task.user_id, task.project_item_id, scan.workspace_id));
  set_task_fields(p, task, scan);
  p.summary = fmt("Review implementation scope for issue #{} on {} before any file edits are generated.", task.number,
                  task.branch_name);
  p.files = std::move(files);
  p.validation_commands = plan.validation_commands;
  p.risks = normalize_work_plan_risks(std::move(risks));
  p.source = ActiveTaskWorkPlanSource::localHeuristic;
  p.generated_at = unix_timestamp();
  return p;
}

// Passes on the whole file context pack, including skipped files and limits, so the model can tell
// a file that was left out from one that does not exist. The plan's fields are picked by hand: a
// new plan field reaches the model only once it is added here.
std::string active_task_implementation_proposal_user_prompt(const GitHubActiveTask& task, const ActiveTaskWorkPlan& plan,
                                                            const ActiveTaskFileContextPack& pack,
                                                            const ActiveTaskImplementationProposal& local) {
  Json sections = {{"activeTaskWorkPlan",
                              {{"blockers", plan.blockers},
                               {"branchName", plan.branch_name},
                               {"contextSummary", plan.context_summary},
                               {"fileTargets", json_list(plan.file_targets)},
                               {"objective", plan.objective},
                               {"risks", plan.risks},
                               {"steps", json_list(plan.steps)},
                               {"validationCommands", json_list(plan.validation_commands)}}},
                             {"fileContextPack",
                              {{"files", json_list(pack.files)},
                               {"generatedAt", pack.generated_at},
                               {"limits", to_json(pack.limits)},
                               {"skipped", json_list(pack.skipped)}}}};
  return proposal_user_prompt(kImplementationDraft, std::move(sections), local, task);
}

CompletionRequest active_task_implementation_proposal_completion_request(AiProviderId provider,
                                                                         const GitHubActiveTask& task,
                                                                         const ActiveTaskWorkPlan& plan,
                                                                         const ActiveTaskFileContextPack& pack,
                                                                         const ActiveTaskImplementationProposal& local) {
  // The same task, plan and pack should be given here as to the local draft, because the prompt
  // shows both the inputs and the fallback made from them.
  return proposal_completion_request(provider, kImplementationDraft,
                                     active_task_implementation_proposal_user_prompt(task, plan, pack, local));
}

// The first list names the properties and the second gives the type of each, so a new field has to
// go into both, as well as into the example shape and the parsed draft type.
Json active_task_implementation_proposal_json_schema() {
  const auto file = object_schema({"path", "intent", "expectedChanges", "risk", "newFile"},
                                  {{"path", string_schema()},
                                   {"intent", string_schema()},
                                   {"expectedChanges", array_schema(string_schema())},
                                   {"risk", risk_schema()},
                                   {"newFile", {{"type", "boolean"}}}});
  return file_changes_answer_schema("brimvale_active_task_implementation_proposal", file);
}

// Only turns text into a draft. Paths, lengths and commands are still as the model wrote them
// until the merge has gone over them, so a parsed draft should not be shown or stored directly.
std::expected<AiImplementationProposalDraft, std::string> parse_ai_implementation_proposal_draft(std::string_view text) {
  return parse_ai_draft<AiImplementationProposalDraft>(text, "implementation proposal");
}

ActiveTaskImplementationProposal merge_ai_implementation_proposal_draft(const ActiveTaskImplementationProposal& local,
                                                                        const ActiveTaskWorkPlan& plan,
                                                                        AiImplementationProposalDraft draft,
                                                                        AiProviderId provider,
                                                                        std::string_view model_label) {
  // Copying first keeps what the merge does not touch, such as id, task fields, branch and
  // generation time. The AI version therefore has the same id as the local proposal it replaces.
  ActiveTaskImplementationProposal merged = local;
  merge_proposal_fields(merged, local, plan.validation_commands, draft, provider, model_label);
  return merged;
}

// Keeps check failures, review changes and review comments in their given order. The result points
// into the vector passed in, so that vector must outlive it and must not be resized meanwhile; a
// temporary argument would leave the pointers dangling.
std::vector<const ActiveTaskFeedbackSignal*> actionable_feedback_signals(const std::vector<ActiveTaskFeedbackSignal>& signals) {
  std::vector<const ActiveTaskFeedbackSignal*> out;
  for (const auto& s : signals)
    if (s.kind == ActiveTaskFeedbackSignalKind::checkFailure || s.kind == ActiveTaskFeedbackSignalKind::reviewChange ||
        s.kind == ActiveTaskFeedbackSignalKind::reviewComment)
      out.push_back(&s);
  return out;
}

// The first reason given for a path stays; a later call with the same path changes nothing.
// Callers should therefore push the most telling reason first. Paths are compared as given,
// without cleaning.
void push_feedback_file_target(std::vector<ActiveTaskWorkPlanFileTarget>& targets, std::string path, std::string reason) {
  if (std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.path == path; })) return;
  targets.push_back({std::move(path), std::move(reason)});
}

std::expected<ActiveTaskFeedbackFixProposal, std::string> draft_active_task_feedback_fix_proposal(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskFeedbackWorkPlan& plan) {
  BV_TRY(ensure_active_task_feedback_work_plan_matches(task, scan, plan));
  const auto actionable = actionable_feedback_signals(plan.signals);
  auto any_of_kind = [&](ActiveTaskFeedbackSignalKind kind) {
    return std::any_of(actionable.begin(), actionable.end(), [&](const auto* s) { return s->kind == kind; });
  };
  // Looks at the plan as a whole, not at one file: a single failed check raises the risk of each
  // file in the proposal to at least medium.
  const bool plan_check_failure = any_of_kind(ActiveTaskFeedbackSignalKind::checkFailure);
  // Change item for files that no signal points to. The kinds are tried in order of urgency, so a
  // plan with one failed check and five comments gets the sentence about checks. It stays unset
  // when nothing is actionable.
  std::optional<std::string> general;
  if (plan_check_failure) general = "Investigate failed check output and make the smallest file change needed to resolve it.";
  else if (any_of_kind(ActiveTaskFeedbackSignalKind::reviewChange))
    general = "Address requested PR review changes without unrelated cleanup.";
  else if (any_of_kind(ActiveTaskFeedbackSignalKind::reviewComment))
    general = "Inspect review comments and update this file only if it is in scope.";

  std::vector<ActiveTaskImplementationFileProposal> files;
  for (const auto& target : plan.file_targets) {
    if (files.size() >= kMaxFiles) break;
    auto path = sanitize_relative_path(target.path);
    if (!path) continue;
    std::vector<const ActiveTaskFeedbackSignal*> related;
    // Signal paths are cleaned as well, so a different spelling still matches. A path that cannot
    // be cleaned gives an empty optional, which never equals the file's own path.
    for (const auto* s : actionable)
      if (s->path && sanitize_relative_path(*s->path) == path) related.push_back(s);
    std::vector<std::string> changes;
    // At most four signals are spelled out per file. One with a line number reads like "Address
    // failed check feedback at src/a.ts:42: ...", one without it names just the path.
    for (size_t i = 0; i < related.size() && i < 4; ++i) {
      const std::string location = related[i]->line ? fmt("{}:{}", *path, *related[i]->line) : *path;
      changes.push_back(fmt("Address {} at {}: {}", kind_label(related[i]->kind), location,
                            truncate_chars(related[i]->detail, 180)));
    }
    // The general sentence is used only when no signal names this file, since a specific item says
    // more.
    if (related.empty() && general) changes.push_back(*general);
    changes.emplace_back("Keep the proposed feedback fix narrow and branch-scoped.");
    // Checks all related signals, not just the four listed above, so an error in the fifth still
    // counts towards the risk.
    const bool error_related =
        std::any_of(related.begin(), related.end(), [](const auto* s) { return s->tone == WorkPlanTone::error; });
    const std::string_view reason = trim(target.reason);
    files.push_back({*path,
                     truncate_chars(reason.empty() ? "Candidate file for a PR feedback fix proposal." : reason, kIntentLimit),
                     dedupe_strings(std::move(changes)),
                     error_related || plan_check_failure ? ActionRisk::medium : ActionRisk::low, false});
  }
  files = dedupe_implementation_files(std::move(files));

  // Begins with the plan's own blockers, so a stop condition found while planning carries on into
  // the proposal. Because the new ones may repeat them, the list is deduplicated before it is
  // stored.
  std::vector<std::string> blockers = plan.blockers;
  if (actionable.empty())
    blockers.emplace_back("No failed check, requested change, or inline review comment is available to fix yet.");
  if (files.empty()) blockers.emplace_back("No file-level feedback fix targets were available.");
  std::vector<std::string> risks = plan.risks;
  if (plan.validation_commands.empty()) risks.emplace_back(kNoValidationCommandRisk);
  auto id = BV_TRY(active_task_feedback_fix_proposal_id(task.user_id, task.project_item_id, scan.workspace_id));

  ActiveTaskFeedbackFixProposal p;
  p.id = std::move(id);
  set_task_fields(p, task, scan);
  p.pull_request_number = plan.pull_request_number;
  p.pull_request_url = plan.pull_request_url;
  // Ties the proposal to the feedback plan it was drafted from, in addition to the pull request
  // itself.
  p.feedback_work_plan_id = plan.id;
  p.summary = fmt("Review feedback fix scope for PR #{} on {} before any patch is generated.", plan.pull_request_number,
                  task.branch_name);
  p.files = std::move(files);
  p.validation_commands = plan.validation_commands;
  p.risks = normalize_work_plan_risks(std::move(risks));
  p.blockers = dedupe_strings(std::move(blockers));
  p.source = ActiveTaskWorkPlanSource::localHeuristic;
  p.generated_at = unix_timestamp();
  return p;
}

// Sends the complete list of signals, while the local proposal inside the same context has only
// the actionable ones and at most four per file. The model can thus pick up feedback that the
// local draft left out.
std::string active_task_feedback_fix_proposal_user_prompt(const GitHubActiveTask& task,
                                                          const ActiveTaskFeedbackWorkPlan& plan,
                                                          const ActiveTaskFeedbackFixProposal& local) {
  Json sections = {{"feedbackWorkPlan",
                              {{"blockers", plan.blockers},
                               {"fileTargets", json_list(plan.file_targets)},
                               {"pullRequestNumber", plan.pull_request_number},
                               {"pullRequestUrl", plan.pull_request_url},
                               {"risks", plan.risks},
                               {"signals", json_list(plan.signals)},
                               {"steps", json_list(plan.steps)},
                               {"summary", plan.summary},
                               {"validationCommands", json_list(plan.validation_commands)}}}};
  return proposal_user_prompt(kFeedbackFixDraft, std::move(sections), local, task);
}

CompletionRequest active_task_feedback_fix_proposal_completion_request(AiProviderId provider,
                                                                       const GitHubActiveTask& task,
                                                                       const ActiveTaskFeedbackWorkPlan& plan,
                                                                       const ActiveTaskFeedbackFixProposal& local) {
  // Differs from the issue variant only in the wording constant and the sections of the user
  // prompt; the requested answer has the same form, so one schema and one parser serve both.
  return proposal_completion_request(provider, kFeedbackFixDraft,
                                     active_task_feedback_fix_proposal_user_prompt(task, plan, local));
}

// Takes the same draft type as the issue variant. Pull request number, link and plan id are not
// part of an AI answer and stay as the local proposal has them.
ActiveTaskFeedbackFixProposal merge_ai_feedback_fix_proposal_draft(const ActiveTaskFeedbackFixProposal& local,
                                                                   const ActiveTaskFeedbackWorkPlan& plan,
                                                                   AiImplementationProposalDraft draft,
                                                                   AiProviderId provider, std::string_view model_label) {
  ActiveTaskFeedbackFixProposal merged = local;
  merge_proposal_fields(merged, local, plan.validation_commands, draft, provider, model_label);
  return merged;
}

}  // namespace bv
