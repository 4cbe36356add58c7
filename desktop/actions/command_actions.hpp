#pragma once
// Structured commands entering the approval queue as `shellCommand` actions: commands the
// workspace scan detected and commands the user typed. Each becomes one proposal that always
// requires approval, wrapped in a one-action plan and queued. Queueing never runs anything.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/action_records.hpp"
#include "core/scan_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::size_t kCustomCommandLabelLimit = 80;

// The proposal of a detected command: only `install`, `build`, `test` and `lint` commands whose
// invocation passes the safety rules qualify; any other gives none.
std::optional<ActionProposal> detected_command_action(std::string_view workspace_id, const ProjectCommand& command);

// Queues a command the current scan of the workspace detects. In order: the workspace id
// ("workspace id cannot be empty"), the command id, trimmed ("command id cannot be empty"), the
// workspace folder, a fresh scan (the cache is neither read nor written), the command
// ("Detected command is no longer available in the current scan."), its eligibility
// ("Detected command is not eligible for local approval."), the onboarding profile, the queue.
std::expected<AutomationPlan, std::string> command_queue_detected(AppState& state, std::string_view workspace_id,
                                                                  std::string_view command_id);

// "{workspace}-custom-{FNV-1a 64 of "{workspace}:{command line}:{working dir}", 16 hex digits}".
std::string custom_command_action_id(std::string_view workspace_id, const CommandInvocation& invocation);

// The proposal of a user-entered command (the label already trimmed and cut).
ActionProposal custom_command_action(std::string_view workspace_id, std::string_view label,
                                     const CommandInvocation& invocation);

// Queues a user-entered structured command for approval. In order: the workspace id
// ("workspace id cannot be empty"), the label (blank: "Custom command"; else its first 80
// characters), the invocation's validation, the workspace folder, its summary (for the name), the
// onboarding profile, then the queue.
std::expected<AutomationPlan, std::string> command_queue_custom(AppState& state, std::string_view workspace_id,
                                                                std::string_view label,
                                                                const CommandInvocation& invocation);

}  // namespace bv
