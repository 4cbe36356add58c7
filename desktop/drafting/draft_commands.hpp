#pragma once
// The drafting commands' bodies, callable with a runtime of the test's choosing.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/active_task_records.hpp"
#include "core/ai_provider_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"
#include "desktop/active_task/context/patch_source.hpp"
#include "desktop/drafting/codex_runtime.hpp"
#include "desktop/shell/app_state.hpp"

namespace bv {

class CommandTable;

struct DraftContext {
  AppState& state;
  CodexRuntime runtime;
};

// The stored choice, whether its readiness lets drafting ask the tool, and the tool the
// readiness located (the run uses it instead of locating it again).
struct DraftGate {
  AiProviderConfig config;
  bool ready = false;
  std::optional<std::filesystem::path> executable;
};
std::expected<DraftGate, std::string> read_draft_gate(const CodexRuntime& runtime);

// One schema-bound run in the folder of the scan's workspace.
std::expected<CompletionResponse, std::string> run_draft_completion(const DraftContext& ctx, const DraftGate& gate,
                                                                    const WorkspaceScanResult& scan,
                                                                    const CompletionRequest& request,
                                                                    std::string_view purpose, const Json& schema);

std::expected<ActiveTaskWorkPlan, std::string> draft_work_plan(const DraftContext& ctx, const GitHubActiveTask& task,
                                                               const WorkspaceScanResult& scan,
                                                               std::optional<ActiveTaskFileContextPack> pack,
                                                               const std::optional<ActiveTaskWorkPlanDraftOptions>& options);
std::expected<ActiveTaskImplementationProposal, std::string> draft_implementation_proposal(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskWorkPlan& plan,
    const ActiveTaskFileContextPack& pack);
std::expected<ActiveTaskFeedbackFixProposal, std::string> draft_feedback_fix_proposal(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskFeedbackWorkPlan& plan);

// The AI step of both patch previews: one "patch-preview" run laid over the local preview.
std::expected<ActiveTaskPatchPreview, std::string> draft_active_task_patch_preview_ai(
    const DraftContext& ctx, const DraftGate& gate, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskImplementationProposal& proposal, std::string_view action_id, const PatchSourceContext& context,
    const ActiveTaskPatchPreview& local);
std::expected<ActiveTaskPatchPreview, std::string> draft_patch_preview(const DraftContext& ctx,
                                                                      const GitHubActiveTask& task,
                                                                      const WorkspaceScanResult& scan,
                                                                      const ActiveTaskImplementationProposal& proposal);
std::expected<ActiveTaskPatchPreview, std::string> draft_feedback_fix_patch_preview(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskFeedbackFixProposal& proposal);

void register_draft_commands(CommandTable& table);

}  // namespace bv
