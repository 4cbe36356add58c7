// The one command table as the page knows it: every row any subsystem registers carries one of
// these names with this mode, and nothing else is callable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app/all_commands.hpp"
#include "desktop/shell/command_lanes.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "tests/support/invoker.hpp"

namespace bv {
namespace {

struct Known {
  std::string_view name;
  Mode mode;
};

// Every command the front end may call, with how it runs.
constexpr Known kCommands[] = {
    {"action_execute_dry_run", Mode::Sync},
    {"action_execute_git_branch", Mode::Sync},
    {"action_execute_github_pull_request", Mode::Async},
    {"action_execute_local", Mode::Sync},
    {"action_execute_patch", Mode::Sync},
    {"action_queue_list", Mode::Sync},
    {"agent_draft_plan", Mode::Sync},
    {"ai_provider_account_connect", Mode::Sync},
    {"ai_provider_config_get", Mode::Sync},
    {"ai_provider_config_save", Mode::Sync},
    {"ai_provider_connection_test", Mode::Sync},
    {"app_about_open", Mode::Sync},
    {"app_health", Mode::Sync},
    {"approval_submit", Mode::Sync},
    {"audit_event_list", Mode::Sync},
    {"auth_logout", Mode::Sync},
    {"auth_open_login", Mode::Sync},
    {"auth_status", Mode::Sync},
    {"command_queue_custom", Mode::Sync},
    {"command_queue_detected", Mode::Sync},
    {"control_plane_check", Mode::Async},
    {"control_plane_heartbeat", Mode::Async},
    {"control_plane_monitor", Mode::Async},
    {"control_plane_register", Mode::Async},
    {"control_plane_settings_get", Mode::Sync},
    {"control_plane_settings_save", Mode::Sync},
    {"control_plane_sync_events", Mode::Async},
    {"desktop_update_download", Mode::Async},
    {"desktop_update_open_download", Mode::Sync},
    {"developer_environment_reset", Mode::Sync},
    {"developer_environment_switch", Mode::Sync},
    {"developer_options_access_forget", Mode::Sync},
    {"developer_options_access_get", Mode::Sync},
    {"execution_policy_get", Mode::Sync},
    {"execution_policy_save", Mode::Sync},
    {"execution_preview_list", Mode::Sync},
    {"execution_record_list", Mode::Sync},
    {"github_active_task_branch_preflight", Mode::Sync},
    {"github_active_task_branch_queue", Mode::Sync},
    {"github_active_task_changes_get", Mode::Sync},
    {"github_active_task_commit_queue", Mode::Sync},
    {"github_active_task_feedback_fix_patch_preview_draft", Mode::Async},
    {"github_active_task_feedback_fix_patch_preview_get", Mode::Sync},
    {"github_active_task_feedback_fix_patch_preview_queue", Mode::Sync},
    {"github_active_task_feedback_fix_proposal_draft", Mode::Async},
    {"github_active_task_feedback_fix_proposal_get", Mode::Sync},
    {"github_active_task_feedback_fix_proposal_queue", Mode::Sync},
    {"github_active_task_feedback_work_plan_draft", Mode::Sync},
    {"github_active_task_feedback_work_plan_get", Mode::Sync},
    {"github_active_task_file_context_get", Mode::Sync},
    {"github_active_task_file_context_read", Mode::Sync},
    {"github_active_task_implementation_proposal_draft", Mode::Async},
    {"github_active_task_implementation_proposal_get", Mode::Sync},
    {"github_active_task_implementation_proposal_queue", Mode::Sync},
    {"github_active_task_patch_preview_draft", Mode::Async},
    {"github_active_task_patch_preview_get", Mode::Sync},
    {"github_active_task_patch_preview_queue", Mode::Sync},
    {"github_active_task_pr_feedback_refresh", Mode::Async},
    {"github_active_task_pr_proposal_draft", Mode::Sync},
    {"github_active_task_pr_proposal_get", Mode::Sync},
    {"github_active_task_pr_proposal_queue", Mode::Sync},
    {"github_active_task_pr_status_refresh", Mode::Async},
    {"github_active_task_push_preflight", Mode::Sync},
    {"github_active_task_push_queue", Mode::Sync},
    {"github_active_task_validation_queue", Mode::Sync},
    {"github_active_task_work_plan_draft", Mode::Async},
    {"github_active_task_work_plan_get", Mode::Sync},
    {"github_active_task_workspace_link_get", Mode::Sync},
    {"github_active_task_workspace_link_save", Mode::Sync},
    {"github_connection_mode_get", Mode::Sync},
    {"github_connection_mode_save", Mode::Sync},
    {"github_connection_reset", Mode::Async},
    {"github_connection_start", Mode::Async},
    {"github_connection_status", Mode::Async},
    {"github_personal_connection_start", Mode::Async},
    {"github_personal_connection_status", Mode::Async},
    {"github_project_automation_save", Mode::Async},
    {"github_project_task_claim", Mode::Async},
    {"github_project_task_done", Mode::Async},
    {"github_project_task_unclaim", Mode::Async},
    {"github_project_tasks_poll", Mode::Async},
    {"github_projects_list", Mode::Async},
    {"github_repositories_list", Mode::Async},
    {"github_repository_select", Mode::Async},
    {"onboarding_get", Mode::Sync},
    {"onboarding_save", Mode::Sync},
    {"workspace_forget", Mode::Sync},
    {"workspace_open", Mode::Sync},
    {"workspace_pick_folder", Mode::Async},
    {"workspace_recent", Mode::Sync},
    {"workspace_scan", Mode::Sync},
    {"workspace_scan_cached", Mode::Sync},
    {"workspace_trust_get", Mode::Sync},
    {"workspace_trust_save", Mode::Sync},
};

TEST(CommandTable, EveryRowIsAKnownCommandWithItsMode) {
  std::map<std::string_view, Mode> known;
  for (const auto& k : kCommands) known.emplace(k.name, k.mode);
  ASSERT_EQ(known.size(), 94u);

  CommandTable table;
  register_all_commands(table);
  for (const auto& row : table.rows()) {
    auto it = known.find(row.name);
    ASSERT_NE(it, known.end()) << row.name << " is no command of the page";
    EXPECT_EQ(row.mode, it->second) << row.name;
  }
  // The shell's own rows are always there.
  for (std::string_view name : {"app_health", "audit_event_list", "app_about_open", "desktop_update_download",
                                 "desktop_update_open_download"})
    EXPECT_TRUE(table.find(name)) << name;
}

TEST(CommandTable, OnlyTheHealthCheckSkipsTheLineOfSynchronousCommands) {
  // Skipping the line lets a command answer before one sent earlier: only for a command that
  // reads nothing another changes.
  CommandTable table;
  register_all_commands(table);
  for (const auto& row : table.rows()) {
    EXPECT_EQ(waits_in_line(row), row.mode == Mode::Sync && row.name != "app_health") << row.name;
  }
}

TEST(CommandTable, TheCommandsThatStartChildProcessesLeaveTheLineWhenTheirTurnComes) {
  CommandTable table;
  register_all_commands(table);
  // Every command named to leave the line is a synchronous command that waits in it.
  for (const auto& [name, lane] : commands_off_the_line()) {
    const CommandRow* row = table.find(name);
    ASSERT_TRUE(row) << name;
    EXPECT_TRUE(waits_in_line(*row)) << name;
  }
  // The long ones the user waits behind: a scan, the preview list, a draft, the git preflights,
  // the Codex checks.
  for (std::string_view name : {"workspace_scan", "agent_draft_plan", "execution_preview_list",
                                "github_active_task_branch_preflight", "github_active_task_push_preflight",
                                "github_active_task_changes_get", "github_active_task_validation_queue",
                                "ai_provider_connection_test", "ai_provider_config_get", "ai_provider_config_save"}) {
    const Lane lane = command_lane(*table.find(name));
    EXPECT_TRUE(lane == Lane::Apart || lane == Lane::Executions || lane == Lane::Scans) << name;
  }
  for (std::string_view name : {"execution_preview_list", "github_active_task_branch_preflight",
                                "github_active_task_push_preflight", "github_active_task_changes_get",
                                "ai_provider_connection_test", "ai_provider_config_get", "ai_provider_config_save"})
    EXPECT_EQ(command_lane(*table.find(name)), Lane::Apart) << name;
  // Every execution of an approved action runs in the line of executions, never beside another;
  // the commands that only read or save state keep their order in the line, or (what an execution
  // reads) with the executions.
  for (const auto& row : table.rows()) {
    if (!waits_in_line(row)) continue;
    if (row.name.starts_with("action_execute_")) {
      EXPECT_EQ(command_lane(row), Lane::Executions) << row.name;
    }
    const bool reads_or_saves_state = (row.name.ends_with("_save") && !row.name.starts_with("ai_provider_")) ||
                                      row.name == "approval_submit" || row.name == "workspace_open" ||
                                      (row.name.ends_with("_list") && row.name != "execution_preview_list");
    if (reads_or_saves_state) {
      const Lane lane = command_lane(row);
      EXPECT_TRUE(lane == Lane::InOrder || lane == Lane::AfterExecutions) << row.name;
    }
  }
}

TEST(CommandTable, WhatAnExecutionReadsChangesOnlyInOrderWithTheExecutions) {
  CommandTable table;
  register_all_commands(table);
  // A decision, the policy, a workspace's trust, and every command that queues an action (queued
  // again, an approved action is pending once more) wait for the executions sent before them.
  for (std::string_view name :
       {"approval_submit", "execution_policy_save", "workspace_trust_save", "agent_draft_plan", "command_queue_detected",
        "command_queue_custom", "github_active_task_patch_preview_queue",
        "github_active_task_feedback_fix_patch_preview_queue", "github_active_task_feedback_fix_proposal_queue",
        "github_active_task_implementation_proposal_queue", "github_active_task_branch_queue",
        "github_active_task_commit_queue", "github_active_task_push_queue", "github_active_task_validation_queue",
        "github_active_task_pr_proposal_queue"}) {
    const CommandRow* row = table.find(name);
    ASSERT_TRUE(row) << name;
    const Lane lane = command_lane(*row);
    EXPECT_TRUE(lane == Lane::Executions || lane == Lane::AfterExecutions) << name;
  }
  // The environment's switch and reset delete what executions write (their records, the approval
  // queue): they follow every execution sent before them, and none of them is left to run after.
  for (std::string_view name : {"developer_environment_reset", "developer_environment_switch"}) {
    const CommandRow* row = table.find(name);
    ASSERT_TRUE(row) << name;
    EXPECT_EQ(command_lane(*row), Lane::AfterExecutions) << name;
  }
  // The scan cache is written, read and removed in order.
  EXPECT_EQ(command_lane(*table.find("workspace_scan")), Lane::Scans);
  EXPECT_EQ(command_lane(*table.find("workspace_scan_cached")), Lane::AfterScans);
  EXPECT_EQ(command_lane(*table.find("workspace_forget")), Lane::AfterScans);
}

// What a call waits behind in its side line: executions and decisions by the action id exactly as
// sent, scans and their cache by the trimmed workspace id; everything else, a call without such an
// argument, and a call that sends one its command does not take, is about everything.
TEST(CommandTable, ACallIsAboutTheActionOrTheWorkspaceItNames) {
  CommandTable table;
  register_all_commands(table);
  struct Case {
    std::string_view command;
    std::string_view args;
    std::optional<std::string> subject;
  };
  const Case cases[] = {
      {"action_execute_local", R"({"actionId":"a-1"})", "a-1"},
      {"action_execute_patch", R"({"actionId":" a-1 "})", " a-1 "},
      {"approval_submit", R"({"actionId":"a-1","decision":"approved"})", "a-1"},
      {"approval_submit", R"({"actionId":7,"decision":"approved"})", std::nullopt},
      {"approval_submit", R"({})", std::nullopt},
      {"execution_policy_save", R"({"policy":{}})", std::nullopt},
      {"execution_policy_save", R"({"policy":{},"actionId":"a-1"})", std::nullopt},
      {"developer_environment_reset", R"({})", std::nullopt},
      {"developer_environment_reset", R"({"actionId":"a-1"})", std::nullopt},
      {"developer_environment_switch", R"({"apiUrl":"https://cp.example.com","actionId":"a-1"})", std::nullopt},
      {"workspace_trust_save", R"({"workspaceId":"ws-1","trustedForLocalExecution":true})", std::nullopt},
      {"command_queue_custom", R"({"workspaceId":"ws-1"})", std::nullopt},
      {"agent_draft_plan", R"({"goal":"g","workspaceId":"ws-1"})", std::nullopt},
      {"workspace_scan", R"({"workspaceId":" ws-1 "})", "ws-1"},
      {"workspace_scan_cached", R"({"workspaceId":"ws-1"})", "ws-1"},
      {"workspace_forget", R"({"workspaceId":"ws-1"})", "ws-1"},
      {"workspace_forget", R"([])", std::nullopt},
      {"audit_event_list", R"({"actionId":"a-1"})", std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandRow* row = table.find(c.command);
    ASSERT_TRUE(row) << c.command;
    auto args = json::parse(c.args, json::ParseMode::Value);
    ASSERT_TRUE(args) << c.args;
    const CommandTurn turn = command_turn(*row, *args);
    EXPECT_EQ(turn.lane, command_lane(*row)) << c.command;
    EXPECT_EQ(turn.subject, c.subject) << c.command << " " << c.args;
  }
}

TEST(CommandTable, EveryKnownNameIsFoundByExactlyItself) {
  // Names of one length share a bucket; each must reach its own row, and a near miss none.
  CommandTable table;
  register_all_commands(table);
  for (const auto& k : kCommands) {
    const CommandRow* row = table.find(k.name);
    if (!row) continue;  // a subsystem that is not built yet
    EXPECT_EQ(row->name, k.name);
    std::string near(k.name);
    near.back() = near.back() == 'x' ? 'y' : 'x';
    EXPECT_FALSE(table.find(near)) << near;
    near = std::string(k.name);
    near.front() = static_cast<char>(near.front() - 'a' + 'A');
    EXPECT_FALSE(table.find(near)) << near;
  }
}

TEST(CommandTable, TheHarnessListsEveryKnownCommandOnceWithItsModeAndArguments) {
  auto listed = test::invoke_list();
  ASSERT_EQ(listed.exit_code, 0);
  std::map<std::string, nlohmann::ordered_json> rows;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    auto row = nlohmann::ordered_json::parse(line);
    ASSERT_EQ(row.size(), 3u) << line;
    ASSERT_TRUE(row["args"].is_array()) << line;
    EXPECT_TRUE(rows.emplace(row["name"].get<std::string>(), row).second) << "listed twice: " << line;
  }
  // Exactly the rows of the table, each a known command with its mode.
  CommandTable table;
  register_all_commands(table);
  ASSERT_EQ(rows.size(), table.rows().size());
  std::map<std::string_view, Mode> known;
  for (const auto& k : kCommands) known.emplace(k.name, k.mode);
  for (const auto& row : table.rows()) {
    auto it = rows.find(std::string(row.name));
    ASSERT_NE(it, rows.end()) << row.name << " is not listed";
    ASSERT_TRUE(known.contains(row.name)) << row.name;
    EXPECT_EQ(it->second["mode"], known.at(row.name) == Mode::Sync ? "sync" : "async") << row.name;
    EXPECT_EQ(it->second["args"].size(), row.arg_keys.size()) << row.name;
  }
  // Argument keys come in the order the command reads them, with no key of the call's own.
  struct Keys {
    std::string_view name;
    std::vector<std::string> args;
  };
  const Keys samples[] = {
      {"app_health", {}},
      {"approval_submit", {"actionId", "decision"}},
      {"workspace_trust_save", {"workspaceId", "trustedForLocalExecution"}},
  };
  for (const auto& sample : samples)
    EXPECT_EQ(rows.at(std::string(sample.name))["args"].get<std::vector<std::string>>(), sample.args) << sample.name;
}

// Every record named in a listed type is listed itself, once, and so is every record that a
// header of the product declares; each with its keys in declared order.
void collect_record_names(const nlohmann::ordered_json& type, std::vector<std::string>& out) {
  if (!type.is_object()) return;
  if (type.contains("record")) out.push_back(type["record"].get<std::string>());
  if (type.contains("optional")) collect_record_names(type["optional"], out);
  if (type.contains("array")) collect_record_names(type["array"], out);
}

// The names given by `record_name = "..."` in the headers under core/ and desktop/.
std::vector<std::string> declared_record_names() {
  std::vector<std::string> names;
  const std::regex declared(R"re(^\s*static constexpr std::string_view record_name = "(\w+)";)re");
  for (std::string_view top : {"core", "desktop"}) {
    std::filesystem::recursive_directory_iterator it(std::filesystem::path(BRIMVALE_SOURCE_DIR) / top), end;
    for (; it != end; ++it) {
      if (it->path().filename() == "node_modules") it.disable_recursion_pending();
      if (it->path().extension() != ".hpp") continue;
      std::ifstream in(it->path());
      std::smatch match;
      for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, match, declared)) names.push_back(match[1]);
    }
  }
  return names;
}

TEST(CommandTable, TheHarnessListsEveryRecordOfTheProductOnce) {
  auto listed = test::invoke_records();
  ASSERT_EQ(listed.exit_code, 0);
  std::map<std::string, nlohmann::ordered_json> records;
  std::vector<std::string> named;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    auto record = nlohmann::ordered_json::parse(line);
    ASSERT_EQ(record.size(), 2u) << line;
    for (const auto& field : record["fields"]) collect_record_names(field["type"], named);
    EXPECT_TRUE(records.emplace(record["record"].get<std::string>(), record).second) << "listed twice: " << line;
  }
  for (const auto& name : named) EXPECT_TRUE(records.contains(name)) << name << " is named but not listed";
  const auto declared = declared_record_names();
  EXPECT_GT(declared.size(), 100u);
  for (const auto& name : declared) EXPECT_TRUE(records.contains(name)) << name << " is declared but not listed";
  auto keys_of = [&](const std::string& name) {
    std::vector<std::string> keys;
    for (const auto& field : records.at(name)["fields"]) keys.push_back(field["key"].get<std::string>());
    return keys;
  };
  EXPECT_EQ(keys_of("HealthStatus"), (std::vector<std::string>{"status", "version"}));
  EXPECT_EQ(keys_of("ApprovalResult"), (std::vector<std::string>{"actionId", "accepted", "message", "item"}));
  EXPECT_EQ(records.at("ApprovalResult")["fields"][3]["type"].dump(), R"({"optional":{"record":"ActionQueueItem"}})");
  EXPECT_TRUE(records.contains("ActionProposal"));  // inside ActionQueueItem
}

}  // namespace
}  // namespace bv
