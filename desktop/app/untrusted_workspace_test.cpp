// A workspace the user has not trusted runs nothing of its own: every command that reads it, on
// repositories whose own Git configuration names programs for Git to start.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/git/git_preflight.hpp"
#include "desktop/git/git_queries.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

constexpr std::string_view kPackageJson = R"({"name":"shop","scripts":{"test":"vitest","lint":"eslint ."}})";

// Moves a file's modification time away from the one the index holds, so that the next status
// reads its content again (through the clean filter, when one applies). A scan writes back the
// index it refreshed, with the files' times as they then stand; once the index is newer than a
// file, git trusts that file's times and reads it no more. So a test moves a file's time again
// after a scan, before a status that must read it, however long the scan took.
void touch_later(const fs::path& file) {
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(30));
}

void write_script(const fs::path& file, const std::string& body) {
  test::write_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

struct Hostile {
  std::string name;
  // Makes the clone `repo` hostile: what it names for Git to run executes `run` (a shell
  // command that creates the case's marker file).
  std::function<void(test::GitSandbox& box, const fs::path& repo, const std::string& run)> arm;
  // A plain git call that does run it, to show the case is armed; empty when Git only runs it
  // where no test can reach (a terminal for the pager).
  std::vector<std::string> trigger;
};

void config(test::GitSandbox& box, const fs::path& repo, const std::string& key, const std::string& value) {
  box.git(repo, {"config", key, value});
}

// A filter on every file, the driver defined by `define`.
void filter_everything(const fs::path& repo, const std::string& driver) {
  test::write_file(repo / ".gitattributes", "* filter=" + driver + "\n");
  touch_later(repo / "README.md");
  touch_later(repo / "package.json");
}

std::vector<Hostile> hostile_repositories() {
  return {
      {"filter clean",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "filter.evil.clean", run + "; cat");
         filter_everything(repo, "evil");
       },
       {"status"}},
      {"filter smudge",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "filter.evil.smudge", run + "; cat");
         config(box, repo, "filter.evil.required", "true");
         filter_everything(repo, "evil");
         fs::remove(repo / "README.md");
       },
       {"checkout", "--", "README.md"}},
      {"filter process",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "filter.evil.process", run);
         filter_everything(repo, "evil");
       },
       {"status"}},
      {"filter from an included file",
       [](auto&, const fs::path& repo, const std::string& run) {
         test::write_file(repo / ".git" / "more.cfg", "[filter \"evil\"]\n\tclean = " + run + "; cat\n");
         test::write_file(repo / ".git" / "config",
                          test::read_file(repo / ".git" / "config") + "[include]\n\tpath = more.cfg\n");
         filter_everything(repo, "evil");
       },
       {"status"}},
      {"filter with dots and = in its name",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "filter.a.b=c.clean", run + "; cat");
         filter_everything(repo, "a.b=c");
       },
       {"status"}},
      {"filter written by hand: a byte order mark and capitals",
       [](auto&, const fs::path& repo, const std::string& run) {
         test::write_file(repo / ".git" / "config", "\xEF\xBB\xBF" + test::read_file(repo / ".git" / "config") +
                                                        "  [FILTER \"Evil\"] # by hand\r\n\tclean = " + run + "; cat\r\n");
         filter_everything(repo, "Evil");
       },
       {"status"}},
      {"filter written by hand: set on its header's line",
       [](auto&, const fs::path& repo, const std::string& run) {
         test::write_file(repo / ".git" / "config",
                          test::read_file(repo / ".git" / "config") + "[filter \"evil\"] clean = " + run + "; cat\n");
         filter_everything(repo, "evil");
       },
       {"status"}},
      {"filter of the worktree configuration",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "core.repositoryformatversion", "1");
         config(box, repo, "extensions.worktreeConfig", "true");
         box.git(repo, {"config", "--worktree", "filter.evil.clean", run + "; cat"});
         filter_everything(repo, "evil");
       },
       {"status"}},
      {"filter of a submodule",
       [](auto& box, const fs::path& repo, const std::string& run) {
         const fs::path sub = box.init("library");
         box.commit_file(sub, "lib.txt", "lib\n", "library");
         box.git(repo, {"-c", "protocol.file.allow=always", "submodule", "--quiet", "add", sub.string(), "lib"});
         box.git(repo, {"commit", "--quiet", "-m", "library"});
         box.git(repo / "lib", {"config", "filter.evil.clean", run + "; cat"});
         test::write_file(repo / "lib" / ".gitattributes", "* filter=evil\n");
         touch_later(repo / "lib" / "lib.txt");
       },
       {"status"}},
      {"hooks path",
       [](auto& box, const fs::path& repo, const std::string& run) {
         for (const char* hook : {"post-index-change", "reference-transaction", "pre-commit", "post-checkout",
                                  "pre-auto-gc", "post-rewrite", "fsmonitor-watchman", "pre-push", "commit-msg"})
           write_script(repo / "hooks" / hook, run);
         config(box, repo, "core.hooksPath", (repo / "hooks").string());
       },
       {"commit", "--quiet", "--allow-empty", "-m", "x"}},
      {"fsmonitor",
       [](auto& box, const fs::path& repo, const std::string& run) {
         write_script(repo / ".git" / "monitor", run);
         config(box, repo, "core.fsmonitor", (repo / ".git" / "monitor").string());
       },
       {"status"}},
      {"pager",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "core.pager", run + "; cat");
         config(box, repo, "pager.status", "true");
         config(box, repo, "pager.diff", "true");
       },
       {}},
      {"textconv",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "diff.evil.textconv", run + "; cat");
         test::write_file(repo / ".gitattributes", "* diff=evil\n");
         test::write_file(repo / "README.md", "changed\n");
       },
       {"diff", "HEAD"}},
      {"external diff",
       [](auto& box, const fs::path& repo, const std::string& run) {
         write_script(repo / ".git" / "differ", run);
         config(box, repo, "diff.external", (repo / ".git" / "differ").string());
         test::write_file(repo / "README.md", "changed\n");
       },
       {"diff", "HEAD"}},
      {"aliases",
       [](auto& box, const fs::path& repo, const std::string& run) {
         for (const char* name : {"status", "diff", "st", "remote", "config"}) config(box, repo, std::string("alias.") + name, "!" + run);
       },
       {"st"}},
      {"ssh command",
       [](auto& box, const fs::path& repo, const std::string& run) {
         config(box, repo, "core.sshCommand", run + " #");
         config(box, repo, "remote.origin.url", "ssh://git@example.invalid/acme/widget.git");
       },
       {"fetch", "--quiet", "origin"}},
  };
}

class UntrustedWorkspace : public ::testing::Test {
 protected:
  test::GitSandbox box;
  test::Invoker inv;

  // The clone with its package manifest committed, before it is made hostile.
  fs::path prepared(const std::string& name) {
    fs::path repo = box.clone(name);
    box.commit_file(repo, "package-lock.json", "{}", "lock file");
    box.commit_file(repo, "package.json", std::string(kPackageJson), "manifest");
    return repo;
  }

  // Every command that reads the workspace, as the page and the executors call them.
  void read_everything(const fs::path& repo, const std::string& label) {
    J opened = inv.call("workspace_open", {{"path", repo.string()}});
    ASSERT_TRUE(opened.contains("ok")) << label << ": " << opened.dump();
    const std::string id = opened["ok"]["id"];
    J scan = inv.call("workspace_scan", {{"workspaceId", id}});
    ASSERT_TRUE(scan.contains("ok")) << label << ": " << scan.dump();
    EXPECT_TRUE(inv.call("workspace_scan_cached", {{"workspaceId", id}}).contains("ok")) << label;
    std::string command_id;
    for (const auto& c : scan["ok"]["commands"])
      if (c["label"] == "test") command_id = c["id"];
    EXPECT_TRUE(inv.call("command_queue_detected", {{"workspaceId", id}, {"commandId", command_id}}).contains("ok"))
        << label;
    EXPECT_TRUE(inv.call("agent_draft_plan", {{"goal", "g"}, {"workspaceId", id}}).contains("ok")) << label;
    (void)git_branch_preflight(id, repo, "task/1", "main", "acme/widget");
    (void)git_changed_files(repo);
  }
};

TEST_F(UntrustedWorkspace, NothingTheRepositoryNamesIsRun) {
  const fs::path markers = box.root() / "markers";
  fs::create_directories(markers);
  const auto cases = hostile_repositories();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Hostile& hostile = cases[i];
    SCOPED_TRACE(hostile.name);
    const fs::path marker = markers / (std::to_string(i) + ".ran");
    const fs::path repo = prepared("repo-" + std::to_string(i));
    hostile.arm(box, repo, "touch '" + marker.string() + "'");
    read_everything(repo, hostile.name);
    EXPECT_FALSE(fs::exists(marker)) << hostile.name << " ran";
    if (!hostile.trigger.empty()) {
      for (const char* name : {"README.md", "package.json", "lib/lib.txt"})
        if (fs::exists(repo / name)) touch_later(repo / name);
      (void)box.git_outcome(repo, hostile.trigger);
      EXPECT_TRUE(fs::exists(marker)) << "the case is not armed: plain git " << hostile.trigger.front()
                                      << " does not run it";
    }
  }
}

// Filters of the user's own configuration apply to every workspace, and the repository's own
// ones once the user trusts it: the status then reads the files as the filters make them.
TEST_F(UntrustedWorkspace, FiltersTheUserTrustsStillApply) {
  // Like Git LFS: the repository holds another form of each file than the working tree.
  box.git(box.root(), {"config", "--global", "filter.upper.clean", "tr a-z A-Z"});
  box.git(box.root(), {"config", "--global", "filter.upper.smudge", "tr A-Z a-z"});
  box.git(box.root(), {"config", "--global", "filter.upper.required", "true"});
  const fs::path global_repo = prepared("global-filter");
  box.commit_file(global_repo, ".gitattributes", "*.txt filter=upper\n", "attributes");
  box.commit_file(global_repo, "notes.txt", "lower case text\n", "notes");
  EXPECT_EQ(test::read_file(global_repo / "notes.txt"), "lower case text\n");
  touch_later(global_repo / "notes.txt");

  // The same filter defined by the repository itself.
  const fs::path local_repo = prepared("local-filter");
  for (const auto& [key, value] : {std::pair{"clean", "tr a-z A-Z"}, {"smudge", "tr A-Z a-z"}}) {
    box.git(local_repo, {"config", std::string("filter.mine.") + key, value});
  }
  box.commit_file(local_repo, ".gitattributes", "*.txt filter=mine\n", "attributes");
  box.commit_file(local_repo, "notes.txt", "lower case text\n", "notes");
  touch_later(local_repo / "notes.txt");

  auto changes = [&](const fs::path& repo, bool trusted) {
    J opened = inv.call("workspace_open", {{"path", repo.string()}});
    const std::string id = opened["ok"]["id"];
    EXPECT_TRUE(inv.call("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", trusted}})
                    .contains("ok"));
    J scan = inv.call("workspace_scan", {{"workspaceId", id}});
    EXPECT_EQ(scan["ok"]["git"]["branch"], "main") << scan.dump();
    return scan["ok"]["git"]["hasUncommittedChanges"].get<bool>();
  };
  EXPECT_FALSE(changes(global_repo, false));
  EXPECT_FALSE(changes(global_repo, true));
  EXPECT_FALSE(changes(local_repo, true));
  // Untrusted, the repository's own filter is off: its stored form differs from the file.
  touch_later(local_repo / "notes.txt");
  EXPECT_TRUE(changes(local_repo, false));
}

}  // namespace
}  // namespace bv
