#include "desktop/actions/command_actions.hpp"

#include "automation/command_invocation.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

namespace {

// The first `limit` characters of a UTF-8 text, with nothing appended.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

}  // namespace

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
  auto id = normalized_workspace_id(workspace_id);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string_view trimmed = trim(label);
  const std::string title_label =
      trimmed.empty() ? std::string("Custom command") : first_chars(trimmed, kCustomCommandLabelLimit);
  if (auto valid = validate_command_invocation(invocation); !valid) return std::unexpected(valid.error().message());
  auto root = workspace_path(state, *id);
  if (!root) return std::unexpected(std::move(root.error()));
  auto summary = open_workspace_summary(*root);
  if (!summary) return std::unexpected(summary.error().message());
  auto profile = read_onboarding_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));

  ActionProposal action = custom_command_action(*id, title_label, invocation);
  AutomationPlan plan{
      .id = fmt("plan-{}-{}", *id, action.id),
      .goal = fmt("Queue custom command: {}", title_label),
      .workspace_id = *id,
      .summary = fmt("Custom command queued for {}", summary->name),
      .context = automation_plan_context(*profile),
      .actions = {std::move(action)},
  };
  if (auto queued = enqueue_plan_actions(plan); !queued) return std::unexpected(std::move(queued.error()));
  return plan;
}

}  // namespace bv
