/*
 * Builds action proposals, queue items and plans with predictable field values, and ties them to
 * the JSON files of a test's data directory. A proposal becomes the action of a queue item, and a
 * list of items can be written as the queue file before the code under test reads it. Other
 * helpers open a workspace through the invoker and reduce results to ids or audit events that are
 * easy to compare.
 */
#pragma once
// Shared fixtures of the action tests: queue items, plans and the files of the data directory.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/action_records.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/shell/audit.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::actions_test {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

inline ActionProposal proposal(std::string id, ActionKind kind = ActionKind::shellCommand,
                               bool requires_approval = true) {
  ActionProposal p;
  p.id = id;
  p.title = "Title " + id;
  p.description = "Description " + id;
  p.kind = kind;
  p.risk = ActionRisk::high;
  p.requires_approval = requires_approval;
  return p;
}

inline ActionQueueItem item(std::string id, std::uint64_t updated_at, std::string workspace = "ws-a",
                            ActionQueueStatus status = ActionQueueStatus::pending) {
  ActionQueueItem i;
  i.id = id;
  // Derived from the workspace, so the default gives "plan-ws-a" and items of one workspace share
  // a plan id.
  i.plan_id = "plan-" + workspace;
  i.workspace_id = workspace;
  i.action = proposal(id);
  i.status = status;
  // The decision follows the status only for approved and denied; with another status it keeps its
  // default.
  if (status == ActionQueueStatus::approved) i.decision = ApprovalDecision::approved;
  if (status == ActionQueueStatus::denied) i.decision = ApprovalDecision::denied;
  i.created_at = updated_at;
  i.updated_at = updated_at;
  return i;
}

inline AutomationPlan plan(std::string id, std::string workspace, std::vector<ActionProposal> actions) {
  AutomationPlan p;
  p.id = std::move(id);
  p.goal = "goal";
  p.workspace_id = std::move(workspace);
  p.summary = "summary";
  p.actions = std::move(actions);
  return p;
}

// Opens `path` through the harness, as the page does, and returns the workspace id.
inline std::string open_workspace(test::Invoker& inv, const fs::path& path) {
  J opened = inv.call("workspace_open", {{"path", path.string()}});
  // EXPECT records the failure but lets the function go on, so the return below tests for "ok"
  // again and gives an empty id.
  EXPECT_TRUE(opened.contains("ok")) << opened.dump();
  return opened.contains("ok") ? opened["ok"]["id"].get<std::string>() : std::string();
}

// The files of the test's data directory; `Home` is a test::TempHome or a test::TempDataDir.
template <class Home>
fs::path queue_file(const Home& home) { return home.data_dir() / "action-queue.json"; }
template <class Home>
fs::path records_file(const Home& home) { return home.data_dir() / "execution-records.json"; }
template <class Home>
fs::path policy_file(const Home& home) { return home.data_dir() / "execution-policy.json"; }
template <class Home>
fs::path audit_file(const Home& home) { return home.data_dir() / "audit-events.json"; }

template <class Home>
void store_queue(const Home& home, const std::vector<ActionQueueItem>& items) {
  // Writes the items in the order given, without passing through the queue's own operations.
  test::write_file(queue_file(home), write_pretty(items));
}

inline std::vector<std::string> ids(const std::vector<ActionQueueItem>& items) {
  std::vector<std::string> out;
  // Order and duplicates are kept, so a comparison also checks the sequence.
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

inline std::vector<AuditEvent> audit_events() {
  auto events = read_audit_events();
  // A failed read gives an empty list, just as a log without events does.
  return events ? *events : std::vector<AuditEvent>{};
}

}  // namespace bv::actions_test
