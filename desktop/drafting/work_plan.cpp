/*
 * Turns a claimed GitHub issue and a workspace scan into a work plan, then lets an AI reply refine
 * it. The local draft comes first: it picks file targets and validation commands, and derives
 * steps, risks and blockers from them and from the Git state. That draft goes into the prompt as a
 * baseline, next to the scan and the rules. The parsed reply is later merged over a copy of the
 * same draft, so a field for which the reply has nothing usable keeps its local value. Commands in
 * the reply serve only to choose among those already in the local plan.
 */
#include "desktop/drafting/work_plan.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/drafting/draft_json.hpp"
#include "desktop/drafting/draft_text.hpp"
#include "desktop/git/git_names.hpp"

namespace bv {

namespace {

// Holds for the scan's targets and for those taken from an AI draft.
constexpr size_t kMaxFileTargets = 8;
// Applied to important and configuration files separately, so up to 12 candidates can meet the
// limit of 8 targets.
constexpr size_t kScanFilesPerList = 6;
constexpr size_t kMaxValidationCommands = 4;
constexpr size_t kBodySummaryBytes = 700;

// Changes no case itself: the caller must pass text already in lowercase, and a lowercase suffix.
bool ends_with_lower(std::string_view lower, std::string_view suffix) { return lower.ends_with(suffix); }

// test < lint < build < format; other kinds are never selected.
std::optional<int> validation_priority(ProjectCommandKind kind) {
  switch (kind) {
    case ProjectCommandKind::test: return 0;
    case ProjectCommandKind::lint: return 1;
    case ProjectCommandKind::build: return 2;
    case ProjectCommandKind::format: return 3;
    default: return std::nullopt;
  }
}

// Joins the first 8 non-blank lines of the body with single spaces. Blank lines are skipped
// without counting towards the 8. A missing body and one with only blank lines both give nullopt,
// which the draft reports as a risk.
std::optional<std::string> issue_body_summary(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < body->size() && lines.size() < 8) {
    size_t end = body->find('\n', start);
    // A last line without "\n" ends at the body's size, so start moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = body->size();
    std::string_view line = std::string_view(*body).substr(start, end - start);
    // Removes the "\r" of a CRLF ending before the trim, so spaces in front of it are at the edge
    // of the line and can go too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  std::string joined;
  for (const auto& l : lines) joined += (joined.empty() ? "" : " ") + l;
  joined = std::string(trim(joined));
  if (joined.empty()) return std::nullopt;
  if (joined.size() <= kBodySummaryBytes) return joined;
  // The test counts bytes, the cut counts characters.
  size_t end = 0;
  // Steps over whole characters, so the cut never splits a UTF-8 sequence. For 701 one-byte
  // characters it stops at 697, and the three dots bring the result back to 700.
  for (size_t chars = 0; chars < kBodySummaryBytes - 3 && end < joined.size(); ++chars) {
    size_t len = 0;
    decode_utf8_at(joined, end, len);
    end += len;
  }
  return joined.substr(0, end) + "...";
}

// Checks the remote first and the working tree second, independently of each other, so the result
// has at most two entries and a remote blocker is in front.
std::vector<std::string> work_plan_blockers(const GitHubActiveTask& task, const WorkspaceScanResult& scan) {
  std::vector<std::string> blockers;
  if (!scan.git.remote_url) {
    blockers.emplace_back("No origin remote was detected, so Brimvale cannot verify repository identity.");
  } else if (auto repo = github_repository_from_remote(*scan.git.remote_url); !repo) {
    blockers.push_back(fmt("Origin remote is not a recognized GitHub URL: {}.", *scan.git.remote_url));
  } else {
    // Only the task's name is lowercased here, so a match needs the remote's name in lowercase:
    // "Acme/Widget" equals "acme/widget". The message shows the lowercase form as well.
    std::string expected = task.repository_full_name;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (*repo != expected)
      blockers.push_back(fmt("Remote mismatch: workspace points to {}, task belongs to {}.", *repo, expected));
  }
  if (scan.git.has_uncommitted_changes)
    blockers.emplace_back("Working tree has uncommitted changes. Confirm ownership before local edits.");
  return blockers;
}

// Gives six steps in a fixed order. Only the fourth changes its id, between "branch-ready" and
// "branch-needed"; the last keeps "validate" and changes its tone and detail.
std::vector<ActiveTaskWorkPlanStep> work_plan_steps(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                                    bool has_validation) {
  std::vector<ActiveTaskWorkPlanStep> steps;
  steps.push_back({"confirm-scope", "Confirm task scope",
                   fmt("Use GitHub issue #{} and Project {} as the source of truth; avoid unrelated cleanup.", task.number,
                       task.project_title),
                   WorkPlanTone::neutral});
  steps.push_back({"inspect-context", "Inspect local context", "Start from the scanner profile: " + scan.profile.summary,
                   WorkPlanTone::neutral});
  // Stays in place when the scan has no important files; otherwise up to three of them are named
  // instead.
  std::string read_detail = "Use the stack and configuration signals to choose the first files to inspect.";
  if (!scan.important_files.empty()) {
    std::string first;
    for (size_t i = 0; i < scan.important_files.size() && i < 3; ++i) first += (i ? ", " : "") + scan.important_files[i];
    read_detail = fmt("Begin with {}.", first);
  }
  steps.push_back({"read-targets", "Read likely target files", read_detail, WorkPlanTone::neutral});
  // Compares the names exactly, including case: "Feature/Login" does not count as "feature/login".
  // An unknown branch also leads to the warning step.
  if (scan.git.branch && *scan.git.branch == task.branch_name)
    steps.push_back({"branch-ready", "Work on prepared branch", fmt("The workspace is already on {}.", task.branch_name),
                     WorkPlanTone::success});
  else
    steps.push_back({"branch-needed", "Prepare branch",
                     fmt("Create or switch to {} through the gated branch action before edits.", task.branch_name),
                     WorkPlanTone::warning});
  steps.push_back({"smallest-change", "Define the smallest safe change",
                   "Prepare a narrow implementation proposal before any file writes are queued.", WorkPlanTone::neutral});
  // The flag must describe the commands stored in the plan, so that this step and the
  // missing-command risk agree.
  if (has_validation)
    steps.push_back({"validate", "Plan validation",
                     "Use detected test, lint, or build commands as approval-gated validation candidates.",
                     WorkPlanTone::success});
  else
    steps.push_back({"validate", "Plan validation", std::string(kNoValidationCommandRisk), WorkPlanTone::warning});
  return steps;
}

// Collects the scan for the prompt. The file index is cut to its first 80 entries to bound the
// prompt size, while the other lists go in at full length.
Json scanner_object(const WorkspaceScanResult& scan) {
  Json files = Json::array();
  for (size_t i = 0; i < scan.files.size() && i < 80; ++i) files.push_back(to_json(scan.files[i]));
  Json risks = Json::array();
  for (const auto& r : scan.risks) risks.push_back(to_json(r));
  Json commands = Json::array();
  for (const auto& c : scan.commands) commands.push_back(to_json(c));
  Json languages = Json::array();
  for (const auto& l : scan.languages) languages.push_back(to_json(l));
  return {{"workspaceId", scan.workspace_id},
          {"profileSummary", scan.profile.summary},
          {"profileSignals", scan.profile.signals},
          {"languages", languages},
          {"packageManagers", scan.package_managers},
          {"frameworks", scan.frameworks},
          {"importantFiles", scan.important_files},
          {"configFiles", scan.config_files},
          {"fileIndex", files},
          {"detectedCommands", commands},
          {"git", to_json(scan.git)},
          {"scannerRisks", risks},
          {"limits", to_json(scan.limits)}};
}

// Lives for the process: a draft may still be made while the process exits.
const auto& kWorkPlanRules = *new std::vector<std::string>{
    "Keep the proposal narrow and specific to the issue.",
    "Honor planningPreferences.lens when it is present: surgical means smallest safe change, standard means targeted "
    "implementation with focused validation, thorough means broader inspection and tests where justified.",
    "When planningPreferences.seed is present, treat it as a user-supplied constraint unless it conflicts with safety "
    "rules or available evidence.",
    "When fileContextPack is present, use its file summaries and signals as stronger evidence than filenames alone.",
    "Do not claim details from source file contents unless they appear in fileContextPack summaries or signals.",
    "Prefer existing files from fileIndex, importantFiles, or configFiles.",
    "If a new file appears necessary, include it only as a file target with a clear reason.",
    "For validationCommands, only use commands present in detectedCommands.",
    "Keep blockers for true stop conditions only.",
    "Include safety risks from the local baseline when they still apply.",
};

// These limits are only requests to the model. Paths and commands in the reply are checked again
// in code by merge_ai_work_plan_draft.
constexpr std::string_view kWorkPlanSystem =
    "You are Brimvale, a local-gated AI software engineer. Draft a read-only implementation proposal for one claimed "
    "GitHub issue. Do not propose direct file writes, shell execution, Git pushes, deployment, secret changes, or "
    "unrelated cleanup. Use only the task metadata, repository scanner summary, inspected file summaries, filenames, "
    "detected commands, and local safety baseline provided. Do not assume access to source file contents beyond the "
    "bounded file context summaries and signals. Return one valid JSON object matching the requested schema. Do not "
    "include Markdown fences or commentary.";

}  // namespace

// Returns the reason of the first rule that matches, so the order decides. "docker/package.json"
// gets the package text, not the Docker one, and the important flag counts only when no name rule
// fits.
std::string file_target_reason(std::string_view path, bool important) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ends_with_lower(lower, "readme.md")) return "Project overview and local workflow notes.";
  if (ends_with_lower(lower, "package.json")) return "Frontend package metadata, scripts, and dependency clues.";
  if (ends_with_lower(lower, "cargo.toml")) return "Rust package metadata and workspace structure.";
  if (ends_with_lower(lower, ".csproj") || ends_with_lower(lower, ".sln"))
    return ".NET project metadata and build/test entry points.";
  // Searches the whole path, so a file inside a "docker" directory matches as well as a
  // Dockerfile.
  if (lower.find("docker") != std::string::npos) return "Runtime or infrastructure setup signal.";
  if (important) return "Scanner marked this as an important project file.";
  return "Configuration file that may affect implementation or validation.";
}

// Important files go first because the final cut removes entries from the end, which are
// configuration files once both lists are full.
std::vector<ActiveTaskWorkPlanFileTarget> active_task_file_targets(const WorkspaceScanResult& scan) {
  std::vector<ActiveTaskWorkPlanFileTarget> targets;
  for (size_t i = 0; i < scan.important_files.size() && i < kScanFilesPerList; ++i)
    targets.push_back({scan.important_files[i], file_target_reason(scan.important_files[i], true)});
  // The limit counts positions in the list, not files added: a path already present still uses up
  // one of the six.
  for (size_t i = 0; i < scan.config_files.size() && i < kScanFilesPerList; ++i) {
    const auto& path = scan.config_files[i];
    if (std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.path == path; })) continue;
    targets.push_back({path, file_target_reason(path, false)});
  }
  // With six important files and three new configuration files, nine targets are cut to eight and
  // the last configuration file drops out.
  if (targets.size() > kMaxFileTargets) targets.resize(kMaxFileTargets);
  return targets;
}

// Sorts pointers into commands instead of copies, so the input must stay unchanged until the
// results are built. The fields are copied only for the commands that are kept.
std::vector<ActiveTaskWorkPlanCommand> active_task_validation_commands(const std::vector<ProjectCommand>& commands) {
  std::vector<const ProjectCommand*> selected;
  for (const auto& c : commands)
    if (validation_priority(c.kind)) selected.push_back(&c);
  std::stable_sort(selected.begin(), selected.end(), [](const ProjectCommand* a, const ProjectCommand* b) {
    // Reading the optional directly relies on the filter above: a kind without a priority never
    // reaches the sort.
    const int pa = *validation_priority(a->kind), pb = *validation_priority(b->kind);
    if (pa != pb) return pa < pb;
    return a->label < b->label;
  });
  std::vector<ActiveTaskWorkPlanCommand> out;
  // The cut comes after the sort, so with more than four candidates the format and build commands
  // are the first to go.
  for (size_t i = 0; i < selected.size() && i < kMaxValidationCommands; ++i)
    out.push_back({selected[i]->label, selected[i]->command, selected[i]->kind, selected[i]->source});
  return out;
}

// Trims each drafted command and looks for exactly the same text among the known ones, with case
// respected. The result is made of copies of known entries, so label, kind and source come from
// the scan and an unknown command is dropped.
std::vector<ActiveTaskWorkPlanCommand> sanitize_ai_validation_commands(const std::vector<AiWorkPlanCommandDraft>& drafted,
                                                                       const std::vector<ActiveTaskWorkPlanCommand>& known) {
  std::vector<ActiveTaskWorkPlanCommand> matches;
  for (const auto& d : drafted) {
    // Counts matches before repeats are removed. Four drafts of "pnpm test" fill the limit, and a
    // fifth draft with "pnpm lint" is not looked at.
    if (matches.size() >= kMaxValidationCommands) break;
    const std::string_view text = trim(d.command);
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.command == text; });
    if (it != known.end()) matches.push_back(*it);
  }
  // A draft that names nothing known does not empty the list; the caller gets the local selection
  // back.
  if (matches.empty()) return known;
  std::vector<ActiveTaskWorkPlanCommand> out;
  // Keeps the first of each repeated command, in the order of the draft. An entry is moved only
  // after the comparison has read it.
  for (auto& m : matches)
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.command == m.command; })) out.push_back(std::move(m));
  return out;
}

// Builds the plan without a model. It fails when the workspace id, the user id or the project item
// id is not accepted, and the workspace id is checked first. Findings such as a wrong remote do
// not fail the draft; they become blockers or risks in the plan.
std::expected<ActiveTaskWorkPlan, std::string> draft_active_task_work_plan(const GitHubActiveTask& task,
                                                                         const WorkspaceScanResult& scan) {
  auto workspace = BV_TRY(normalized_workspace_id(scan.workspace_id));
  ActiveTaskWorkPlan plan;
  plan.issue_body_summary = issue_body_summary(task.issue_body);
  plan.blockers = work_plan_blockers(task, scan);

  // The risks follow a fixed order: scanner findings, missing body, scan limit, then missing
  // targets and missing commands.
  std::vector<std::string> risks;
  for (const auto& r : scan.risks) risks.push_back(r.message);
  if (!plan.issue_body_summary)
    risks.push_back(fmt("Issue body is not available in the local task payload; open issue #{} if the title is not enough.",
                        task.number));
  if (scan.limits.reached)
    risks.push_back(fmt("The scanner stopped after {} files, so the context may be incomplete.", scan.limits.max_files));
  // Runs on the risks known so far; the two below are added later, and normalize_work_plan_risks
  // gets the complete list.
  risks = dedupe_strings(std::move(risks));

  // Targets and commands are selected before the risks are finished, because an empty selection is
  // itself a risk.
  plan.file_targets = active_task_file_targets(scan);
  plan.validation_commands = active_task_validation_commands(scan.commands);
  if (plan.file_targets.empty()) risks.emplace_back("No strong file targets were detected by the scanner.");
  if (plan.validation_commands.empty()) risks.emplace_back(kNoValidationCommandRisk);

  std::string stack;
  // Counts names over both lists, so six frameworks leave no room for a package manager. It is
  // also the separator test: its old value is 0 for the first name, which gets no comma in front.
  size_t kept = 0;
  for (const auto* list : {&scan.frameworks, &scan.package_managers})
    for (const auto& name : *list)
      if (kept < 6) stack += (kept++ ? ", " : "") + name;
  plan.context_summary = kept ? fmt("{} Stack signals: {}.", scan.profile.summary, stack) : scan.profile.summary;
  // The title is trimmed only for this sentence; issue_title below keeps the task's text as it is.
  plan.objective = fmt("Implement GitHub issue #{}: {}.", task.number, trim(task.title));

  // Must come before workspace is moved into the plan. An error here ends the draft, although the
  // fields above are already filled.
  plan.id = BV_TRY(active_task_work_plan_id(task.user_id, task.project_item_id, workspace));
  plan.steps = work_plan_steps(task, scan, !plan.validation_commands.empty());
  plan.risks = normalize_work_plan_risks(std::move(risks));
  plan.user_id = std::string(trim(task.user_id));
  plan.project_item_id = std::string(trim(task.project_item_id));
  plan.workspace_id = std::move(workspace);
  plan.repository_full_name = task.repository_full_name;
  plan.issue_number = task.number;
  plan.issue_title = task.title;
  plan.issue_url = task.url;
  plan.branch_name = task.branch_name;
  plan.source = ActiveTaskWorkPlanSource::localHeuristic;
  // The plan's own creation time; a later merge keeps it.
  plan.generated_at = unix_timestamp();
  return plan;
}

// Writes one line of instruction followed by a JSON object. A missing context pack or missing
// options appear as null, so the top-level keys are the same in each prompt.
std::string active_task_work_plan_user_prompt(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                              const ActiveTaskWorkPlan& local_plan,
                                              const std::optional<ActiveTaskFileContextPack>& pack,
                                              const std::optional<ActiveTaskWorkPlanDraftOptions>& options) {
  Json pack_object = nullptr;
  if (pack)
    pack_object = {{"generatedAt", pack->generated_at},
                   {"limits", to_json(pack->limits)},
                   {"files", json_list(pack->files)},
                   {"skipped", json_list(pack->skipped)}};
  Json preferences = nullptr;
  if (options) {
    // Options without a lens count as standard, which differs from no options at all: those send
    // null for the whole preferences object.
    const auto lens = options->lens.value_or(ActiveTaskWorkPlanLens::standard);
    const auto text = work_plan_lens_text(lens);
    Json seed = nullptr;
    // A blank seed is sent as null, so the rule about a present seed does not apply to spaces.
    // Other seeds are trimmed first and then limited to 1200 characters.
    if (options->seed && !trim(*options->seed).empty()) seed = truncate_chars(trim(*options->seed), 1200);
    preferences = {{"lens", enum_name(lens)}, {"label", text.label}, {"intent", text.intent}, {"seed", seed}};
  }
  // Carries only the parts of the local plan that the reply may restate; ids, issue fields and the
  // timestamp stay out.
  const Json baseline = {{"objective", local_plan.objective},
                                   {"contextSummary", local_plan.context_summary},
                                   {"fileTargets", json_list(local_plan.file_targets)},
                                   {"steps", json_list(local_plan.steps)},
                                   {"validationCommands", json_list(local_plan.validation_commands)},
                                   {"risks", local_plan.risks},
                                   {"blockers", local_plan.blockers}};
  // An example of the expected reply. Its keys must stay in step with
  // active_task_work_plan_json_schema, since the model is told both about this shape and about
  // that schema's fields.
  const Json shape = {
      {"objective", "short objective string"},
      {"contextSummary", "1-3 sentences explaining the repo/task context"},
      {"fileTargets", {{{"path", "relative/path"}, {"reason", "why this file should be read or changed"}}}},
      {"steps",
       {{{"id", "kebab-case-id"},
         {"title", "step title"},
         {"detail", "specific read-only or gated step"},
         {"tone", "neutral|success|warning|error"}}}},
      {"validationCommands", Json::array({validation_command_example()})},
      {"risks", {"risk strings"}},
      {"blockers", {"blocker strings"}}};
  // The prompt lists keys in byte order, so "fileContextPack" comes first whatever the order here.
  const Json context = {{"task", prompt_task_object(task)},
                                  {"scanner", scanner_object(scan)},
                                  {"fileContextPack", pack_object},
                                  {"localSafetyBaseline", baseline},
                                  {"planningPreferences", preferences},
                                  {"requiredJsonShape", shape},
                                  {"rules", kWorkPlanRules}};
  return "Draft the active task work plan from this JSON context:\n" + prompt_context_text(context);
}

CompletionRequest active_task_work_plan_completion_request(AiProviderId provider, const GitHubActiveTask& task,
                                                           const WorkspaceScanResult& scan,
                                                           const ActiveTaskWorkPlan& local_plan,
                                                           const std::optional<ActiveTaskFileContextPack>& pack,
                                                           const std::optional<ActiveTaskWorkPlanDraftOptions>& options) {
  // The system message carries the fixed limits and the user message the data of this task; the
  // provider is passed on unchanged.
  return CompletionRequest{{{AiRole::system, std::string(kWorkPlanSystem)},
                            {AiRole::user, active_task_work_plan_user_prompt(task, scan, local_plan, pack, options)}},
                           provider};
}

// Each object names all its properties as required. A new plan field has to be added to the
// required list, to the properties and to the example shape in the prompt, and then be read in the
// merge.
Json active_task_work_plan_json_schema() {
  const auto target = object_schema({"path", "reason"}, {{"path", string_schema()}, {"reason", string_schema()}});
  const auto step = object_schema({"id", "title", "detail", "tone"},
                                  {{"id", string_schema()},
                                   {"title", string_schema()},
                                   {"detail", string_schema()},
                                   {"tone", enum_schema({"neutral", "success", "warning", "error"})}});
  return named_schema(
      "brimvale_active_task_work_plan",
      object_schema({"objective", "contextSummary", "fileTargets", "steps", "validationCommands", "risks", "blockers"},
                    {{"objective", string_schema()},
                     {"contextSummary", string_schema()},
                     {"fileTargets", array_schema(target)},
                     {"steps", array_schema(step)},
                     {"validationCommands", array_schema(validation_command_schema())},
                     {"risks", array_schema(string_schema())},
                     {"blockers", array_schema(string_schema())}}));
}

// The label goes into the error text, as in "did not match the work plan JSON shape".
std::expected<AiWorkPlanDraft, std::string> parse_ai_work_plan_draft(std::string_view text) {
  return parse_ai_draft<AiWorkPlanDraft>(text, "work plan");
}

// Starts from a copy of the local plan, so its id, issue data, branch and timestamp survive.
// Objective, summary, targets and steps are replaced only by usable draft content, while risks and
// blockers are merged from both sides.
ActiveTaskWorkPlan merge_ai_work_plan_draft(const ActiveTaskWorkPlan& local, AiWorkPlanDraft draft, AiProviderId provider,
                                            std::string_view model_label) {
  ActiveTaskWorkPlan plan = local;
  plan.objective = first_non_empty_truncated(draft.objective, local.objective, 240);
  plan.context_summary = first_non_empty_truncated(draft.context_summary, local.context_summary, 900);

  std::vector<ActiveTaskWorkPlanFileTarget> targets;
  for (const auto& t : draft.file_targets) {
    // Counts accepted paths before repeats are removed, so a draft full of repeats can end with
    // fewer than eight targets.
    if (targets.size() >= kMaxFileTargets) break;
    // A path that cannot be made relative is skipped: "../secret.txt" and "/etc/hosts" are
    // dropped, while "./src/app.ts" becomes "src/app.ts".
    auto path = sanitize_relative_path(t.path);
    if (!path) continue;
    const std::string_view reason = trim(t.reason);
    targets.push_back({*path, truncate_chars(reason.empty() ? "AI selected this likely target." : reason, 180)});
  }
  // The local targets are cleared only once a replacement exists. Repeats are compared in the
  // cleaned form, and the first one keeps its reason.
  if (!targets.empty()) {
    plan.file_targets.clear();
    for (auto& t : targets)
      if (std::none_of(plan.file_targets.begin(), plan.file_targets.end(), [&](const auto& k) { return k.path == t.path; }))
        plan.file_targets.push_back(std::move(t));
  }

  std::vector<ActiveTaskWorkPlanStep> steps;
  for (size_t i = 0; i < draft.steps.size() && steps.size() < 8; ++i) {
    const auto& s = draft.steps[i];
    std::string title = truncate_chars(trim(s.title), 80), detail = truncate_chars(trim(s.detail), 500);
    // A step needs both a title and a detail; one without either is left out and does not count
    // towards the eight.
    if (title.empty() || detail.empty()) continue;
    // Uses the position in the draft, not among the kept steps: if the first step is skipped, a
    // second one without an id becomes "ai-step-2".
    steps.push_back({ai_step_id(s.id, i + 1), std::move(title), std::move(detail), s.tone.value_or(WorkPlanTone::neutral)});
  }
  if (!steps.empty()) plan.steps = std::move(steps);

  // Passes the local commands as the known set, so the merge can narrow or reorder them but not
  // add one.
  plan.validation_commands = sanitize_ai_validation_commands(draft.validation_commands, local.validation_commands);
  plan.risks = merged_risks(local.risks, draft.risks);
  plan.blockers = merged_blockers(local.blockers, draft.blockers);
  plan.source = ActiveTaskWorkPlanSource::aiProvider;
  plan.ai_provider = provider;
  plan.ai_model = std::string(model_label);
  return plan;
}

}  // namespace bv
