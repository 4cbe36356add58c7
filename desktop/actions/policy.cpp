/*
 * Puts each execution policy through one normalising step on its way out of the state file and on
 * its way in. Reading leaves the stored time stamp alone; saving sets a new one, writes the file
 * and then records the change in the audit log. The first step that fails ends the call with its
 * error.
 */
#include "desktop/actions/policy.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {
constexpr StateFile<ExecutionPolicy> kPolicyFile{state_files::execution_policy};
}  // namespace

ExecutionPolicy normalize_execution_policy(ExecutionPolicy policy, bool stamp) {
  policy.version = 1;
  std::vector<ActionKind> kinds;
  for (ActionKind kind : policy.require_approval_for)
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  policy.require_approval_for = std::move(kinds);
  // Zero is tested before the clamp, which would otherwise turn it into 5 instead of the default
  // 120.
  if (policy.local_command_timeout_secs == 0) policy.local_command_timeout_secs = kDefaultLocalCommandTimeoutSecs;
  else
    policy.local_command_timeout_secs =
        std::clamp(policy.local_command_timeout_secs, kMinLocalCommandTimeoutSecs, kMaxLocalCommandTimeoutSecs);
  // An empty list therefore cannot be used to say that no kind needs approval.
  if (policy.require_approval_for.empty()) policy.require_approval_for = default_require_approval_for();
  if (stamp) policy.updated_at = unix_timestamp();
  return policy;
}

std::expected<ExecutionPolicy, std::string> read_execution_policy() {
  auto stored = BV_TRY(kPolicyFile.read());
  return normalize_execution_policy(std::move(stored), false);
}

std::expected<ExecutionPolicy, std::string> save_execution_policy(ExecutionPolicy policy) {
  auto normalized = normalize_execution_policy(std::move(policy), true);
  // The event follows the write, so a failed write leaves no event behind.
  BV_TRY(kPolicyFile.write(normalized));
  AuditEvent event{
      .id = audit_event_id("policy", "execution"),
      .kind = AuditEventKind::policyUpdated,
      .workspace_id = std::nullopt,
      .plan_id = std::nullopt,
      .action_id = std::nullopt,
      .message = fmt("Updated execution policy to {}.", execution_policy_mode_label(normalized.mode)),
      .created_at = unix_timestamp(),
  };
  BV_TRY(append_audit_event(std::move(event)));
  return normalized;
}

}  // namespace bv
