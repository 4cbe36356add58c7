#pragma once
// The approval inbox's view of every queued action: what approving or running it would do, and
// the first thing that stands in its way. Computed afresh on each call from the queue, the
// policy, the trust list and, for patch actions, the saved previews and the workspace itself.
// Runs no action and changes no file: its only outside effects are read-only git checks of a
// patch against its workspace.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/action_records.hpp"
#include "core/active_task_pipeline_records.hpp"

namespace bv {

struct AppState;

// What one preview is judged on, gathered beforehand.
struct ExecutionPreviewFacts {
  bool workspace_trusted = false;
  // The action carries a command that passes the invocation rules.
  bool command_valid = false;
  // The action carries a Git operation that normalises.
  bool git_operation_valid = false;
  // A patch action's reason not to apply its patch now; none when the patch is ready.
  std::optional<std::string> patch_reason;
  // A push action's "Pushes to {} (rewritten by url.insteadOf)" lines.
  std::vector<std::string> push_rewrites;
};

// The preview of one item; cannot fail.
ExecutionPreview build_execution_preview(const ActionQueueItem& item, const ExecutionPolicy& policy,
                                         const ExecutionPreviewFacts& facts, std::uint64_t now);

// `execution_preview_list`: newest first, of one workspace when `workspace_id` is given and not
// blank. Only the policy, trust and queue reads can fail it. Saved previews are read once, each
// workspace's branch, clean tree, origin and push destinations inspected once, and each branch
// name checked once per call.
std::expected<std::vector<ExecutionPreview>, std::string> execution_preview_list(
    AppState& state, const std::optional<std::string>& workspace_id);

}  // namespace bv
