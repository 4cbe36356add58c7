#pragma once
// The work plan of the active task: the local plan built from the task and the scan alone, the
// selection of validation commands, the prompt and output schema of the work plan run, and the
// reading and merging of the tool's answer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/ai_draft_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"
#include "desktop/drafting/codex_runtime.hpp"

namespace bv {

// The reason given to a file target of the scan.
std::string file_target_reason(std::string_view path, bool important);
// At most 8: the first 6 important files, then new paths among the first 6 configuration files.
std::vector<ActiveTaskWorkPlanFileTarget> active_task_file_targets(const WorkspaceScanResult& scan);
// Test, lint, build and format commands ordered by kind, then label bytes (stable); at most 4.
std::vector<ActiveTaskWorkPlanCommand> active_task_validation_commands(const std::vector<ProjectCommand>& commands);
// At most 4 known commands the draft names (repeats dropped), else all the known ones.
std::vector<ActiveTaskWorkPlanCommand> sanitize_ai_validation_commands(const std::vector<AiWorkPlanCommandDraft>& drafted,
                                                                       const std::vector<ActiveTaskWorkPlanCommand>& known);

std::expected<ActiveTaskWorkPlan, std::string> draft_active_task_work_plan(const GitHubActiveTask& task,
                                                                         const WorkspaceScanResult& scan);

std::string active_task_work_plan_user_prompt(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                              const ActiveTaskWorkPlan& local_plan,
                                              const std::optional<ActiveTaskFileContextPack>& pack,
                                              const std::optional<ActiveTaskWorkPlanDraftOptions>& options);
CompletionRequest active_task_work_plan_completion_request(AiProviderId provider, const GitHubActiveTask& task,
                                                           const WorkspaceScanResult& scan,
                                                           const ActiveTaskWorkPlan& local_plan,
                                                           const std::optional<ActiveTaskFileContextPack>& pack,
                                                           const std::optional<ActiveTaskWorkPlanDraftOptions>& options);
Json active_task_work_plan_json_schema();

std::expected<AiWorkPlanDraft, std::string> parse_ai_work_plan_draft(std::string_view text);
ActiveTaskWorkPlan merge_ai_work_plan_draft(const ActiveTaskWorkPlan& local, AiWorkPlanDraft draft,
                                            AiProviderId provider, std::string_view model_label);

}  // namespace bv
