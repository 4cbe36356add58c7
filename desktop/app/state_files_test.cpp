// The state files as several processes of the app see them: brimvale-invoke processes (as the
// app and a second window would be) working on one data directory at once, processes killed in
// the middle of a write, and things that are no regular file in a state file's place.

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/text.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/stress.hpp"
#include "tests/support/temp_home.hpp"

extern char** environ;

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

std::string trust_id(int process, int call) { return "ws-p" + std::to_string(process) + "-c" + std::to_string(call); }

J trust_list(const test::TempHome& home) { return J::parse(test::read_file(home.data_dir() / "workspace-trust.json")); }

// The data directory's names that are neither state files nor folders: temporary and lock files.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.ends_with(".lock")) out.push_back(name);
  }
  return out;
}

TEST(StateFilesAcrossProcesses, ThirtyTwoProcessesChangingOneFileLoseNothing) {
  test::TempHome home;  // no data directory yet: the first writes race to create it
  constexpr int kProcesses = test::stress_size(32, 8);
  constexpr int kCalls = test::stress_size(6, 3);
  std::vector<std::unique_ptr<test::Invoker>> invokers;
  for (int p = 0; p < kProcesses; ++p) invokers.push_back(std::make_unique<test::Invoker>());
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kProcesses);
  for (int p = 0; p < kProcesses; ++p) {
    threads.emplace_back([&, p] {
      for (int c = 0; c < kCalls; ++c) {
        J r = invokers[p]->call("workspace_trust_save", {{"workspaceId", trust_id(p, c)}, {"trustedForLocalExecution", true}});
        if (!r.contains("ok")) failures[p] += r.dump() + "\n";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  std::set<std::string> saved;
  for (const J& entry : trust_list(home)) saved.insert(entry["workspaceId"].get<std::string>());
  EXPECT_EQ(saved.size(), size_t{kProcesses * kCalls});
  // Each save also appended its audit event to another file.
  EXPECT_EQ(J::parse(test::read_file(home.data_dir() / "audit-events.json")).size(), size_t{kProcesses * kCalls});
  EXPECT_EQ(leftovers(home.data_dir()), std::vector<std::string>{});
}

TEST(StateFilesAcrossProcesses, ARevocationRacingOtherSavesStaysRevoked) {
  test::TempHome home;
  constexpr int kProcesses = test::stress_size(16, 8);
  constexpr int kRounds = test::stress_size(3, 2);
  std::vector<std::unique_ptr<test::Invoker>> invokers;
  for (int p = 0; p < kProcesses; ++p) invokers.push_back(std::make_unique<test::Invoker>());
  for (int round = 0; round < kRounds; ++round) {
    const std::string revoked = "ws-revoked-" + std::to_string(round);
    ASSERT_TRUE(invokers[0]->call("workspace_trust_save", {{"workspaceId", revoked}, {"trustedForLocalExecution", true}})
                    .contains("ok"));
    std::vector<std::thread> threads;
    for (int p = 0; p < kProcesses; ++p) {
      threads.emplace_back([&, p] {
        if (p == kProcesses / 2) {
          invokers[p]->call("workspace_trust_save", {{"workspaceId", revoked}, {"trustedForLocalExecution", false}});
          return;
        }
        for (int c = 0; c < 3; ++c)
          invokers[p]->call("workspace_trust_save",
                            {{"workspaceId", trust_id(p, round * 10 + c)}, {"trustedForLocalExecution", true}});
      });
    }
    for (auto& t : threads) t.join();
    const J got = test::invoke_once("workspace_trust_get", J({{"workspaceId", revoked}}).dump()).out;
    EXPECT_EQ(J::parse(got.get<std::string>())["trustedForLocalExecution"], false) << "round " << round;
  }
}

TEST(StateFilesAcrossProcesses, AKillAtAnyMomentLeavesAWholeFileAndTheNextWriteCleansUp) {
  test::TempHome home;
  // A full audit log with long messages, so that its writes take long enough to be cut.
  J events = J::array();
  for (int i = 0; i < 500; ++i)
    events.push_back({{"id", "e" + std::to_string(i)}, {"kind", "policyUpdated"}, {"workspaceId", nullptr},
                      {"planId", nullptr}, {"actionId", nullptr}, {"message", std::string(2000, 'm')},
                      {"createdAt", 1000 - i}});
  test::write_file(home.data_dir() / "audit-events.json", events.dump(2));

  // Half of the kills land the moment a temporary file appears (in the middle of a write), the
  // others after a growing pause.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, home.data_dir().c_str(), IN_CREATE), 0);
  int cut_mid_write = 0;
  constexpr int kKills = test::stress_size(60, 20);
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = test::spawn_invoke("workspace_trust_save",
                                   J({{"workspaceId", trust_id(0, i)}, {"trustedForLocalExecution", true}}).dump());
    ASSERT_GT(pid, 0);
    if (i % 2 == 0) {
      bool seen = false;
      while (!seen && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        pollfd pfd{watch, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
          if (event->len && std::string_view(event->name).find(".tmp-") != std::string_view::npos) seen = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!leftovers(home.data_dir()).empty()) ++cut_mid_write;
    // Whatever the moment, each file reads whole.
    for (const char* file : {"audit-events.json", "workspace-trust.json"}) {
      if (!fs::exists(home.data_dir() / file)) continue;
      EXPECT_TRUE(J::accept(test::read_file(home.data_dir() / file))) << file << " after kill " << i;
    }
  }
  ::close(watch);
  EXPECT_GT(cut_mid_write, 0) << "no kill landed in the middle of a write";
  RecordProperty("kills_that_left_a_temporary_or_lock_file", cut_mid_write);

  auto r = test::invoke_once("workspace_trust_save",
                             J({{"workspaceId", "ws-last"}, {"trustedForLocalExecution", true}}).dump());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(leftovers(home.data_dir()), std::vector<std::string>{});
  EXPECT_EQ(J::parse(test::read_file(home.data_dir() / "audit-events.json")).size(), 500u);
}

// Every state file of the data directory with its bytes (lock files come and go: left out).
std::map<std::string, std::string> data_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename().string().ends_with(".lock")) continue;
    out[e.path().lexically_relative(dir).string()] = test::read_file(e.path());
  }
  return out;
}

// An id longer than any the system or another service makes is refused before anything is
// written, and a link refused after its workspace was found (in the recent list, by a new
// process) leaves the recent list as it was: nothing moves, no `lastOpenedAt` changes.
TEST(StoredIds, AnOversizedIdOrALaterRefusalWritesNothing) {
  test::TempHome home;
  test::TempDir folder;
  std::string ws;
  {
    test::Invoker opener;
    ws = opener.call("workspace_open", {{"path", folder.path().string()}})["ok"]["id"];
  }
  // Opened long ago: finding it again would date it now.
  J recent = J::parse(test::read_file(home.data_dir() / "recent-workspaces.json"));
  recent[0]["lastOpenedAt"] = 1;
  test::write_file(home.data_dir() / "recent-workspaces.json", recent.dump(2));
  test::write_file(home.data_dir() / "github-active-task-workspaces.json", "{");
  const std::string huge(4 * 1024 * 1024, 'w');
  // 65 characters in 100 bytes.
  std::string accented(30, 'w');
  for (int i = 0; i < 35; ++i) accented += "\u00e9";
  struct Case {
    std::string command;
    J args;
    std::string error;  // the whole message, or its start when it ends with "…"
  };
  const Case cases[] = {
      {"workspace_trust_save", {{"workspaceId", std::string(65, 'w')}, {"trustedForLocalExecution", true}},
       "workspace id is longer than 64 characters"},
      {"workspace_trust_save", {{"workspaceId", huge}, {"trustedForLocalExecution", true}},
       "workspace id is longer than 64 characters"},
      {"workspace_trust_save", {{"workspaceId", accented}, {"trustedForLocalExecution", false}},
       "workspace id is longer than 64 characters"},
      {"github_active_task_workspace_link_save", {{"userId", huge}, {"projectItemId", "PVTI_1"}, {"workspaceId", ws}},
       "user id is longer than 256 characters"},
      {"github_active_task_workspace_link_save",
       {{"userId", "user-1"}, {"projectItemId", std::string(257, 'p')}, {"workspaceId", ws}},
       "GitHub Project item id is longer than 256 characters"},
      {"github_active_task_workspace_link_save", {{"userId", "user-1"}, {"projectItemId", "PVTI_1"}, {"workspaceId", huge}},
       "workspace id is longer than 64 characters"},
      {"github_active_task_workspace_link_save", {{"userId", "user-1"}, {"projectItemId", "PVTI_1"}, {"workspaceId", ws}},
       "failed to parse active task workspace links: …"},
  };
  for (const auto& c : cases) {
    const auto before = data_files(home.data_dir());
    test::Invoker inv;
    const J answer = inv.call(c.command, c.args);
    ASSERT_TRUE(answer.contains("error")) << c.error;
    const std::string error = answer["error"];
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(data_files(home.data_dir()), before) << c.error;
  }
}

// Every command's ids, at the top of its arguments or inside a record, are bounded where the
// command table takes the call: a longer one is refused before the handler runs, and nothing is
// written; an id of exactly the bound goes on to the handler.
TEST(StoredIds, EveryCommandRefusesAnOversizedIdBeforeItsHandlerRuns) {
  test::TempHome home;
  test::TempDir folder;
  std::string ws;
  {
    test::Invoker opener;
    ws = opener.call("workspace_open", {{"path", folder.path().string()}})["ok"]["id"];
  }
  const std::string huge(4 * 1024 * 1024, 'x');
  const std::string long_id(257, 'x');
  struct Case {
    std::string command;
    J args;
    std::string answer;  // the error, or the message of an answer that is no error
  };
  const Case cases[] = {
      {"audit_event_list", {{"workspaceId", std::string(65, 'w')}}, "workspace id is longer than 64 characters"},
      {"approval_submit", {{"actionId", long_id}, {"decision", "approved"}}, "action id is longer than 256 characters"},
      {"action_execute_patch", {{"actionId", huge}}, "action id is longer than 256 characters"},
      {"command_queue_detected", {{"workspaceId", ws}, {"commandId", long_id}},
       "command id is longer than 256 characters"},
      {"github_active_task_commit_queue",
       {{"activeTask", {{"issue", {{"number", 7}}}, {"projectItemId", huge}}},
        {"workspaceId", ws},
        {"commitMessage", "m"},
        {"filePaths", J::array({"a.txt"})}},
       "GitHub Project item id is longer than 256 characters"},
      {"github_project_task_claim", {{"userId", long_id}, {"projectItemId", "PVTI_1"}},
       "user id is longer than 256 characters"},
      {"approval_submit", {{"actionId", " " + std::string(256, 'x') + " "}, {"decision", "approved"}},
       "Action is not in the approval queue. Draft a plan before approving actions."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto before = data_files(home.data_dir());
    test::Invoker inv;
    const J answer = inv.call(c.command, c.args);
    const std::string got =
        answer.contains("error") ? answer["error"].get<std::string>() : answer["ok"].value("message", answer.dump());
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(data_files(home.data_dir()), before);
  }
}

// The temporaries that writers killed in the middle of a write left, beside any state file, go at
// the next start, before anything writes that file again; a running writer's stay, and so does
// what only looks like one.
TEST(StateFilesAcrossProcesses, TheStartRemovesWhatKilledWritersLeft) {
  test::TempHome home;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
  struct Case {
    std::string path;  // below the data directory; a folder when it ends with "/"
    bool removed;
  };
  const Case cases[] = {
      {".action-queue.json.tmp-" + dead + "-0", true},
      {".github-active-task-patch-previews.json.tmp-" + dead + "-7", true},
      {"workspace-scans/.scan-0123456789abcdef.json.tmp-" + dead + "-2", true},
      {"patch-runs/.run-0123456789abcdef.json.tmp-" + dead + "-3", true},
      {".control-plane-event-sync.tmp-" + dead + "-4/", true},
      {".action-queue.json.tmp-" + alive + "-0", false},
      {".action-queue.json.tmp-" + dead, false},
      {"action-queue.json.tmp-" + dead + "-0", false},
      {".action-queue.json.tmp-" + dead + "-x", false},
  };
  for (const auto& c : cases) {
    if (c.path.ends_with("/")) {
      test::write_file(home.data_dir() / c.path / ".control-plane-event-sync.json.lock", "");
    } else {
      test::write_file(home.data_dir() / c.path, std::string(4096, 'x'));
    }
  }
  auto r = test::invoke_once("app_health");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const auto& c : cases) EXPECT_EQ(fs::exists(home.data_dir() / c.path), !c.removed) << c.path;
}

// What stands in a state file's place.
enum class Intruder { Fifo, DevZeroLink, Folder, Oversized };

struct Reader {
  std::string file;     // below the data directory
  std::string command;  // a command that reads it
  J args;
  std::string label;    // how its messages name it
};

const std::string kScannedId = "ws-0123456789abcdef";
// The keys of one active task, and of its records in one workspace.
const J kTaskKeys = {{"userId", "user-1"}, {"projectItemId", "PVTI_1"}};
const J kArtifactKeys = {{"userId", "user-1"}, {"projectItemId", "PVTI_1"}, {"workspaceId", "ws-1"}};

const Reader kReaders[] = {
    {"audit-events.json", "audit_event_list", J::object(), "audit events"},
    {"execution-policy.json", "execution_policy_get", J::object(), "execution policy"},
    {"control-plane-settings.json", "control_plane_settings_get", J::object(), "control plane settings"},
    {"desktop-auth-session.json", "auth_status", J::object(), "desktop auth session"},
    {"developer-options-access.json", "developer_options_access_get", J::object(), "developer options access"},
    {"recent-workspaces.json", "workspace_recent", J::object(), "recent workspaces"},
    {"workspace-trust.json", "workspace_trust_get", J({{"workspaceId", "ws-1"}}), "workspace trust"},
    {"onboarding-profile.json", "onboarding_get", J::object(), "onboarding profile"},
    {"github-connection-mode.json", "github_connection_mode_get", J::object(), "GitHub connection mode"},
    {"action-queue.json", "action_queue_list", J::object(), "action queue"},
    {"execution-records.json", "execution_record_list", J::object(), "execution records"},
    {"workspace-scans/scan-" + fnv1a64_hex(kScannedId) + ".json", "workspace_scan_cached",
     J({{"workspaceId", kScannedId}}), "cached workspace scan"},
    {"github-active-task-workspaces.json", "github_active_task_workspace_link_get", kTaskKeys,
     "active task workspace links"},
    {"github-active-task-work-plans.json", "github_active_task_work_plan_get", kArtifactKeys,
     "active task work plans"},
    {"github-active-task-feedback-work-plans.json", "github_active_task_feedback_work_plan_get", kArtifactKeys,
     "active task feedback work plans"},
    {"github-active-task-file-context-packs.json", "github_active_task_file_context_get", kArtifactKeys,
     "active task file context packs"},
    {"github-active-task-implementation-proposals.json", "github_active_task_implementation_proposal_get",
     kArtifactKeys, "active task implementation proposals"},
    {"github-active-task-feedback-fix-proposals.json", "github_active_task_feedback_fix_proposal_get", kArtifactKeys,
     "active task feedback fix proposals"},
    {"github-active-task-patch-previews.json", "github_active_task_patch_preview_get", kArtifactKeys,
     "active task patch previews"},
    {"github-active-task-pull-request-proposals.json", "github_active_task_pr_proposal_get", kArtifactKeys,
     "active task pull request proposals"},
};

// The same description of what stands at `path`, taken again after a command.
std::string described(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_ino);
}

// Puts the intruder in place and answers a description of it that must not change.
std::string place(Intruder intruder, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (intruder) {
    case Intruder::Fifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Intruder::DevZeroLink:
      fs::create_symlink("/dev/zero", path);
      break;
    case Intruder::Folder:
      fs::create_directories(path / "inside");
      break;
    case Intruder::Oversized:
      test::write_file(path, "[");
      fs::resize_file(path, 64ull * 1024 * 1024 + 1);  // sparse: nothing is really written
      break;
  }
  return described(path);
}

TEST(StateFilesInTheWay, EachCommandAnswersItsMessageAndLeavesTheThingAsItWas) {
  const std::pair<Intruder, std::string> intruders[] = {
      {Intruder::Fifo, "not a regular file"},
      {Intruder::DevZeroLink, "not a regular file"},
      {Intruder::Folder, "not a regular file"},
      {Intruder::Oversized, "file of 67108865 bytes is too large (at most 64 MiB)"},
  };
  for (const auto& [intruder, cause] : intruders) {
    // One harness per kind asks each reader in turn, with only that reader's file in the way.
    test::TempHome home;
    test::Invoker invoker;
    for (const Reader& reader : kReaders) {
      const fs::path path = home.data_dir() / reader.file;
      const std::string before = place(intruder, path);
      const J answer = invoker.call(reader.command, reader.args);
      EXPECT_EQ(answer, J({{"error", "failed to read " + reader.label + ": " + cause}})) << reader.command;
      EXPECT_EQ(described(path), before) << reader.file;
      fs::remove_all(path);
    }
  }
}

TEST(StateFilesInTheWay, SavesOverThemAreRefusedToo) {
  // A command that writes without reading first must not replace the thing either.
  struct Writer {
    std::string file, command;
    J args;
    std::string message;
  } writers[] = {
      {"github-connection-mode.json", "github_connection_mode_save", J({{"mode", "localPrivate"}}),
       "failed to write GitHub connection mode: not a regular file"},
      {"execution-policy.json", "execution_policy_save",
       J({{"policy", {{"version", 1}, {"mode", "approvedLocal"}, {"requireApprovalFor", J::array()},
                      {"localCommandTimeoutSecs", 60}, {"updatedAt", 0}}}}),
       "failed to write execution policy: not a regular file"},
  };
  for (const Intruder intruder : {Intruder::Fifo, Intruder::DevZeroLink}) {
    for (const Writer& w : writers) {
      test::TempHome home;
      const fs::path path = home.data_dir() / w.file;
      const std::string before = place(intruder, path);
      const auto r = test::invoke_once(w.command, w.args.dump());
      EXPECT_EQ(r.out, J(w.message).dump()) << w.command;
      EXPECT_EQ(described(path), before);
    }
  }
}

}  // namespace
}  // namespace bv
