#include "desktop/actions/command_actions.hpp"

#include <algorithm>

#include "automation/invocation_rules.hpp"
#include "automation/scan.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

std::optional<ActionProposal> detected_command_action(std::string_view workspace_id, const ProjectCommand& command) {
  switch (command.kind) {
    case ProjectCommandKind::install:
    case ProjectCommandKind::build:
    case ProjectCommandKind::test:
    case ProjectCommandKind::lint: break;
    case ProjectCommandKind::dev:
    case ProjectCommandKind::format:
    case ProjectCommandKind::other: return std::nullopt;
  }
  if (!command.invocation || !validate_command_invocation(*command.invocation)) return std::nullopt;
  return ActionProposal{
      .id = fmt("{}-{}", workspace_id, command.id),
      .title = fmt("Approve command: {}", command.label),
      .description = fmt("Detected `{}` from {}. Brimvale will keep this as a structured command proposal until the "
                         "user approves it.",
                         command.command, command.source),
      .kind = ActionKind::shellCommand,
      .risk = ActionRisk::high,
      .requires_approval = true,
      .command_invocation = command.invocation,
      .git_operation = std::nullopt,
      .github_operation = std::nullopt,
  };
}

std::expected<AutomationPlan, std::string> command_queue_detected(AppState& state, std::string_view workspace_id,
                                                                  std::string_view command_id) {
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  const std::string wanted(trim(command_id));
  if (wanted.empty()) return std::unexpected(std::string("command id cannot be empty"));
  auto root = BV_TRY(workspace_path(state, id));
  auto summary = open_workspace_summary(root);
  if (!summary) return std::unexpected(summary.error().message());
  auto scan = scan_working_copy(summary->id, root);
  if (!scan) return std::unexpected(scan.error().message());
  auto command = std::find_if(scan->commands.begin(), scan->commands.end(),
                              [&](const ProjectCommand& c) { return c.id == wanted; });
  if (command == scan->commands.end())
    return std::unexpected(std::string("Detected command is no longer available in the current scan."));
  auto action = detected_command_action(id, *command);
  if (!action) return std::unexpected(std::string("Detected command is not eligible for local approval."));
  auto profile = BV_TRY(read_onboarding_profile());

  AutomationPlan plan{
      .id = fmt("plan-{}-{}", id, command->id),
      .goal = fmt("Queue detected command: {}", command->label),
      .workspace_id = id,
      .summary = fmt("Detected command queued for {}", summary->name),
      .context = automation_plan_context(profile),
      .actions = {std::move(*action)},
  };
  BV_TRY(enqueue_plan_actions(plan));
  return plan;
}

std::string custom_command_action_id(std::string_view workspace_id, const CommandInvocation& invocation) {
  const std::string key =
      fmt("{}:{}:{}", workspace_id, format_command_invocation(invocation), invocation.working_dir.value_or(""));
  return fmt("{}-custom-{}", workspace_id, fnv1a64_hex(key));
}

ActionProposal custom_command_action(std::string_view workspace_id, std::string_view label,
                                     const CommandInvocation& invocation) {
  return ActionProposal{
      .id = custom_command_action_id(workspace_id, invocation),
      .title = fmt("Approve command: {}", label),
      .description = fmt("User-entered structured command `{}`. Brimvale will keep this command gated until approval.",
                         format_command_invocation(invocation)),
      .kind = ActionKind::shellCommand,
      .risk = ActionRisk::high,
      .requires_approval = true,
      .command_invocation = invocation,
      .git_operation = std::nullopt,
      .github_operation = std::nullopt,
  };
}

std::expected<AutomationPlan, std::string> command_queue_custom(AppState& state, std::string_view workspace_id,
                                                                std::string_view label,
                                                                const CommandInvocation& invocation) {
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  const std::string_view trimmed = trim(label);
  const std::string title_label =
      trimmed.empty() ? std::string("Custom command") : first_chars(trimmed, kCustomCommandLabelLimit);
  if (auto valid = validate_command_invocation(invocation); !valid) return std::unexpected(valid.error().message());
  auto root = BV_TRY(workspace_path(state, id));
  auto summary = open_workspace_summary(root);
  if (!summary) return std::unexpected(summary.error().message());
  auto profile = BV_TRY(read_onboarding_profile());

  ActionProposal action = custom_command_action(id, title_label, invocation);
  AutomationPlan plan{
      .id = fmt("plan-{}-{}", id, action.id),
      .goal = fmt("Queue custom command: {}", title_label),
      .workspace_id = id,
      .summary = fmt("Custom command queued for {}", summary->name),
      .context = automation_plan_context(profile),
      .actions = {std::move(action)},
  };
  BV_TRY(enqueue_plan_actions(plan));
  return plan;
}

}  // namespace bv
