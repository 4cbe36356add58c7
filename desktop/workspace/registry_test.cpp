/*
 * Checks how folders are opened, listed, forgotten and resolved by id. The command tests go
 * through an Invoker, which stands for one running process: a second Invoker on the same home
 * starts with an empty registry and knows what the recent file holds. The WorkspacePath tests that
 * call the functions directly do the same with AppState objects. Folders are real ones in a
 * temporary tree, so links, deletions and renames act on the actual file system, and many checks
 * compare the recent file's bytes before and after.
 */
#include "desktop/workspace/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "desktop/shell/app_state.hpp"
#include "desktop/shell/state_files.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// A workspace folder inside a temporary tree, created with its parents.
fs::path make_folder(const test::TempDir& tmp, const std::string& name) {
  // The temporary directory may itself lie behind a link. Starting from its canonical form lets
  // the tests compare the returned paths with these as plain text.
  fs::path p = fs::canonical(tmp.path()) / name;
  fs::create_directories(p);
  return p;
}

std::vector<std::string> recent_paths(const J& list) {
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w["path"]);
  return out;
}

// The id is a hash of the canonical path, so different spellings of one folder must meet in one
// id. If one slipped through uncanonicalised, the recent list would show the folder twice.
TEST(WorkspaceOpen, SymlinkAndNonCanonicalPathsGiveOneIdAndOneEntry) {
  test::TempHome home;
  test::TempDir tmp;
  fs::path real = make_folder(tmp, "projects/app");
  fs::create_directory_symlink(real, fs::canonical(tmp.path()) / "app-link");
  test::Invoker inv;

  J direct = inv.call("workspace_open", {{"path", real.string()}})["ok"];
  ASSERT_TRUE(direct.is_object()) << direct;
  // The id is worked out here independently, from the real path's text, so a change of the hash or
  // of the prefix shows up; stored ids would no longer match after such a change.
  EXPECT_EQ(direct["id"], "ws-" + fnv1a64_hex(real.string()));
  EXPECT_EQ(direct["path"], real.string());
  EXPECT_EQ(direct["name"], "app");
  EXPECT_EQ(direct["isGitRepo"], false);

  // Four spellings of the same folder: the link, the link with a trailing slash, a "/./" at the
  // end, and a detour through "..".
  for (const std::string& variant : {(fs::canonical(tmp.path()) / "app-link").string(),
                                     (fs::canonical(tmp.path()) / "app-link").string() + "/",
                                     real.string() + "/./",
                                     (real.parent_path() / "app" / ".." / "app").string()}) {
    J again = inv.call("workspace_open", {{"path", variant}})["ok"];
    ASSERT_TRUE(again.is_object()) << variant << " " << again;
    EXPECT_EQ(again["id"], direct["id"]);
    EXPECT_EQ(again["path"], real.string());
    // Greater or equal, because two openings can fall on the same clock value.
    EXPECT_GE(again["lastOpenedAt"].get<std::uint64_t>(), direct["lastOpenedAt"].get<std::uint64_t>());
  }
  // Five openings in total must leave one entry, since remembering replaces the entry of the same
  // id.
  J recent = inv.call("workspace_recent")["ok"];
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["id"], direct["id"]);
  // Stored pretty, keys in declaration order, no trailing newline.
  std::string stored = test::read_file(home.data_dir() / "recent-workspaces.json");
  EXPECT_EQ(stored, "[\n  {\n    \"id\": \"" + direct["id"].get<std::string>() + "\",\n    \"path\": \"" + real.string() +
                        "\",\n    \"name\": \"app\",\n    \"isGitRepo\": false,\n    \"lastOpenedAt\": " +
                        std::to_string(recent[0]["lastOpenedAt"].get<std::uint64_t>()) + "\n  }\n]");
}

TEST(WorkspaceOpen, PathFailuresShowThePathAsGiven) {
  test::TempHome home;
  test::TempDir tmp;
  fs::path dir = make_folder(tmp, "w");
  test::write_file(dir / "file.txt", "x");
  test::Invoker inv;
  // The messages repeat the path as it was given and not a canonical form. The leading space in
  // the fourth case is not trimmed, so it names a folder that does not exist. The NUL text is
  // built with its length of 8 (the NUL, the slash and six letters), because without a length the
  // string would end at the NUL and the case would test an existing folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir / "file.txt").string(), "workspace path is not a directory: " + (dir / "file.txt").string()},
      {(dir / "absent").string(), "workspace path does not exist: " + (dir / "absent").string()},
      {"", "workspace path does not exist: "},
      {" " + dir.string(), "workspace path does not exist:  " + dir.string()},
      // A NUL must not cut the path short to the existing folder before it.
      {dir.string() + std::string("\0/absent", 8),
       "workspace path does not exist: " + dir.string() + std::string("\0/absent", 8)},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(inv.call("workspace_open", {{"path", path}})["error"], message);
  EXPECT_EQ(inv.call("workspace_open")["error"],
            "invalid args `path` for command `workspace_open`: command workspace_open missing required key path");
  // A failed opening stops before anything is remembered, so no recent file appears at all.
  EXPECT_FALSE(fs::exists(home.data_dir() / "recent-workspaces.json"));
}

// Covers what counts as a Git repository, and the name and id of folders without a usable name. A
// ".git" directory and a ".git" file both count, whereas a link to nothing does not, because the
// check follows links.
TEST(WorkspaceOpen, GitEntryNameOfRootAndLinkedWorktrees) {
  test::TempHome home;
  test::TempDir tmp;
  // Creates "repo" along with its ".git" directory; the folder opened below is the parent.
  fs::path repo = make_folder(tmp, "repo/.git");
  fs::path worktree = make_folder(tmp, "worktree");
  test::write_file(worktree / ".git", "gitdir: ../repo/.git\n");
  fs::path dangling = make_folder(tmp, "dangling");
  fs::create_symlink(dangling / "nowhere", dangling / ".git");
  test::Invoker inv;
  EXPECT_EQ(inv.call("workspace_open", {{"path", repo.parent_path().string()}})["ok"]["isGitRepo"], true);
  EXPECT_EQ(inv.call("workspace_open", {{"path", worktree.string()}})["ok"]["isGitRepo"], true);
  EXPECT_EQ(inv.call("workspace_open", {{"path", dangling.string()}})["ok"]["isGitRepo"], false);
  J root = inv.call("workspace_open", {{"path", "/"}})["ok"];
  // The path "/" has no last component, so the name falls back to "workspace" while path and id
  // are formed as usual.
  EXPECT_EQ(root["name"], "workspace");
  EXPECT_EQ(root["path"], "/");
  EXPECT_EQ(root["id"], "ws-" + fnv1a64_hex("/"));

  // A folder whose name is not UTF-8, reached through a link: the stored text carries U+FFFD,
  // the id is the hash of that text, and the name falls back.
  fs::path latin1 = make_folder(tmp, "caf\xe9");
  // JSON text has to be UTF-8, so the folder's own path cannot be sent as an argument. The link
  // has a plain name, and canonicalising it leads to the odd one.
  fs::create_directory_symlink(latin1, fs::canonical(tmp.path()) / "cafe-link");
  J odd = inv.call("workspace_open", {{"path", (fs::canonical(tmp.path()) / "cafe-link").string()}})["ok"];
  // The byte 0xE9 alone is not valid UTF-8 and becomes one U+FFFD; both the path and the hash
  // input carry that replacement.
  const std::string shown = fs::canonical(tmp.path()).string() + "/caf\ufffd";
  EXPECT_EQ(odd["path"], shown);
  EXPECT_EQ(odd["id"], "ws-" + fnv1a64_hex(shown));
  EXPECT_EQ(odd["name"], "workspace");
}

TEST(WorkspaceRecent, KeepsTwelveNewestFirstAndReopeningMovesToFront) {
  test::TempHome home;
  test::TempDir tmp;
  std::vector<fs::path> folders;
  // One folder more than the list holds, so opening w0 to w12 in order pushes out w0.
  for (int i = 0; i < 13; ++i) folders.push_back(make_folder(tmp, "w" + std::to_string(i)));
  {
    test::Invoker inv;
    for (const auto& f : folders) ASSERT_TRUE(inv.call("workspace_open", {{"path", f.string()}}).contains("ok"));
    J recent = inv.call("workspace_recent")["ok"];
    std::vector<std::string> expected;
    // Newest first: w12 down to w1, twelve entries.
    for (int i = 12; i >= 1; --i) expected.push_back(folders[static_cast<size_t>(i)].string());
    EXPECT_EQ(recent_paths(recent), expected);

    // w5 is already in the list, so it moves and nothing falls off: w5, then w12, with w1 still
    // last.
    ASSERT_TRUE(inv.call("workspace_open", {{"path", folders[5].string()}}).contains("ok"));
    recent = inv.call("workspace_recent")["ok"];
    ASSERT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent[0]["path"], folders[5].string());
    EXPECT_EQ(recent[1]["path"], folders[12].string());
    auto paths = recent_paths(recent);
    // The size alone would not show a duplicate that had pushed out w1, so the entry is counted
    // and the last place is checked too.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), folders[5].string()), 1);
    EXPECT_EQ(paths.back(), folders[1].string());
  }
  // A new process sees the same list: the recent file is what survives a restart.
  test::Invoker later;
  J recent = later.call("workspace_recent")["ok"];
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent[0]["path"], folders[5].string());
  EXPECT_EQ(recent[11]["path"], folders[1].string());
}

// Commands that need the recent list must pass on its read error and leave the damaged file as it
// is. Treating damage as an empty list would overwrite entries that could still be repaired by
// hand.
TEST(WorkspaceRecent, DamagedFileFailsWithItsLabelAndStaysUnchanged) {
  test::TempHome home;
  test::TempDir tmp;
  fs::path dir = make_folder(tmp, "w");
  const fs::path file = home.data_dir() / "recent-workspaces.json";
  struct Case {
    std::string content;
    std::string message;  // the whole message, or its start when it ends in ": "
  };
  // A typed error carries a position here. The missing lastOpenedAt is noticed at the closing
  // brace of the entry, the 54th character of the text, hence column 54. For the two plain syntax
  // errors the label alone is checked.
  const std::vector<Case> cases = {
      {R"({"id": "ws-1"})",
       "failed to parse recent workspaces: invalid type: map, expected a sequence at line 1 column 1"},
      {"[] x", "failed to parse recent workspaces: "},
      {"[", "failed to parse recent workspaces: "},
      {R"([{"id":"ws-1","path":"/","name":"w","isGitRepo":false}])",
       "failed to parse recent workspaces: missing field `lastOpenedAt` at line 1 column 54"},
      {"[\"\xff\"]", "failed to read recent workspaces: stream did not contain valid UTF-8"},
  };
  test::Invoker inv;
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    // A message ending in ": " is compared as a prefix, the others in full. A reply without
    // "error" does not match, so an unexpected success fails too.
    auto matches = [&](const J& reply) {
      if (!reply.contains("error")) return false;
      const std::string text = reply["error"];
      return c.message.ends_with(": ") ? text.starts_with(c.message) : text == c.message;
    };
    EXPECT_TRUE(matches(inv.call("workspace_recent"))) << c.content;
    EXPECT_TRUE(matches(inv.call("workspace_forget", {{"workspaceId", "ws-1"}}))) << c.content;
    // "ws-1" is not in the registry, so the lookup has to go to the damaged list. An id already
    // opened in this process would be answered from memory.
    EXPECT_TRUE(matches(inv.call("workspace_scan", {{"workspaceId", "ws-1"}}))) << c.content;
    // Opening gets as far as remembering the folder, which has to read the list before it can
    // change it.
    EXPECT_TRUE(matches(inv.call("workspace_open", {{"path", dir.string()}}))) << c.content;
    EXPECT_EQ(test::read_file(file), c.content);
  }
}

TEST(WorkspaceForget, RemovesTheEntryAndItsScanCacheOnly) {
  test::TempHome home;
  test::TempDir tmp;
  fs::path a = make_folder(tmp, "a");
  fs::path b = make_folder(tmp, "b");
  test::Invoker inv;
  std::string id_a = inv.call("workspace_open", {{"path", a.string()}})["ok"]["id"];
  ASSERT_TRUE(inv.call("workspace_open", {{"path", b.string()}}).contains("ok"));
  // Trust is stored for the workspace so that the end of the test can show that forgetting leaves
  // it alone.
  ASSERT_TRUE(inv.call("workspace_trust_save", {{"workspaceId", id_a}, {"trustedForLocalExecution", true}}).contains("ok"));
  fs::path cache = workspace_scan_cache_path(id_a).value();
  // The cache is written by hand, as its existence is what matters and no scan needs to run.
  test::write_file(cache, "{}");

  // A blank id is refused before the list or a cache is touched, as the next two checks confirm.
  EXPECT_EQ(inv.call("workspace_forget", {{"workspaceId", "   "}})["error"], "workspace id cannot be empty");
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_EQ(inv.call("workspace_recent")["ok"].size(), 2u);

  // The id arrives with a space and a newline around it and still matches, since forgetting trims
  // it first.
  J after = inv.call("workspace_forget", {{"workspaceId", " " + id_a + "\n"}})["ok"];
  EXPECT_EQ(recent_paths(after), std::vector<std::string>{b.string()});
  // The list returned is the one written, so a separate read must give the same.
  EXPECT_EQ(inv.call("workspace_recent")["ok"], after);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(inv.call("workspace_trust_get", {{"workspaceId", id_a}})["ok"]["trustedForLocalExecution"], true);

  // An unknown id rewrites the list unchanged and still clears that id's cache file.
  fs::path other_cache = workspace_scan_cache_path("ws-unknown").value();
  test::write_file(other_cache, "{}");
  EXPECT_EQ(inv.call("workspace_forget", {{"workspaceId", "ws-unknown"}})["ok"], after);
  EXPECT_FALSE(fs::exists(other_cache));
}

// A missing recent file reads as an empty list, and forgetting writes the list back even when
// there was nothing to remove, so the file exists afterwards.
TEST(WorkspaceForget, WithoutARecentFileWritesAnEmptyList) {
  test::TempHome home;
  EXPECT_EQ(test::invoke_once("workspace_forget", R"({"workspaceId":"ws-x"})").out, "[]");
  EXPECT_EQ(test::read_file(home.data_dir() / "recent-workspaces.json"), "[]");
}

TEST(WorkspacePickFolder, OpensThePickedFolderOrAnswersNullOnCancel) {
  test::TempHome home;
  test::TempDir tmp;
  fs::path dir = make_folder(tmp, "picked");
  fs::path record = fs::canonical(tmp.path()) / "requests.txt";
  {
    // Without a folder to pick, the dialog answers as if cancelled. The record file receives the
    // request, so the test can see that a dialog was asked for and with which title.
    test::Invoker inv({{"BRIMVALE_INVOKE_RECORD", record.string()}});
    EXPECT_EQ(inv.call("workspace_pick_folder", {{"ignored", 1}})["ok"], nullptr);
    EXPECT_EQ(test::read_file(record), "pick-folder Open workspace\n");
    // Cancelling is a success with null and must not open or remember anything.
    EXPECT_FALSE(fs::exists(home.data_dir() / "recent-workspaces.json"));
  }
  {
    // The picked path goes through ".." and must come back canonical, as with `workspace_open`.
    // The summary returned is also the first recent entry, so picking remembers the folder.
    test::Invoker inv({{"BRIMVALE_INVOKE_PICK_FOLDER", (dir / "..").string() + "/picked"}});
    J picked = inv.call("workspace_pick_folder")["ok"];
    EXPECT_EQ(picked["path"], dir.string());
    EXPECT_EQ(picked["name"], "picked");
    EXPECT_EQ(inv.call("workspace_recent")["ok"][0], picked);
  }
  {
    test::Invoker inv({{"BRIMVALE_INVOKE_PICK_FOLDER", (dir / "gone").string()}});
    EXPECT_EQ(inv.call("workspace_pick_folder")["error"], "workspace path does not exist: " + (dir / "gone").string());
  }
  {
    // A picker can answer with a location that is no local path. It is refused with a message of
    // its own and not looked up as a folder name.
    test::Invoker inv(std::map<std::string, std::string>{{"BRIMVALE_INVOKE_PICK_FOLDER", "sftp://host/folder"}});
    EXPECT_EQ(inv.call("workspace_pick_folder")["error"], "selected folder is not a local path: sftp://host/folder");
  }
}

// ---- resolving ids: a fresh AppState is the registry of a newly started application -----------

std::string resolve(AppState& state, std::string_view id) {
  // Folds both outcomes into one text for a single comparison. A resolved folder is absolute and
  // starts with "/", so it cannot be mistaken for a text starting with "error: ".
  auto r = workspace_path(state, id);
  return r ? *r : "error: " + r.error();
}

TEST(WorkspacePath, RegisteredIdsAnswerFromMemoryOthersAreNotOpen) {
  test::TempDataDir home;
  test::TempDir tmp;
  fs::path dir = make_folder(tmp, "w");
  AppState state;
  auto summary = open_and_remember_workspace(dir, state).value();
  EXPECT_EQ(resolve(state, summary.id), dir.string());
  // `workspace_path` takes the id exactly as given, so one leading space makes it unknown, and the
  // message repeats that space. Trimming is done by the commands before they call it.
  EXPECT_EQ(resolve(state, " " + summary.id), "error: workspace ' " + summary.id + "' is not open");
  EXPECT_EQ(resolve(state, "WS-0000"), "error: workspace 'WS-0000' is not open");

  // Forgetting or deleting the folder does not unregister it while the application runs.
  ASSERT_TRUE(forget_workspace(summary.id));
  // With both the recent entry and the folder gone, a right answer can come from memory alone.
  // This also shows that a hit does not check the disk.
  fs::remove_all(dir);
  EXPECT_EQ(resolve(state, summary.id), dir.string());

  // After a restart the id is gone with the recent entry.
  AppState restarted;
  EXPECT_EQ(resolve(restarted, summary.id), "error: workspace '" + summary.id + "' is not open");
}

TEST(WorkspacePath, AfterRestartRecentEntriesAreReopenedAndMovedToFront) {
  test::TempDataDir home;
  test::TempDir tmp;
  fs::path a = make_folder(tmp, "a");
  fs::path b = make_folder(tmp, "b");
  WorkspaceSummary sa, sb;
  {
    AppState first;
    sa = open_and_remember_workspace(a, first).value();
    sb = open_and_remember_workspace(b, first).value();
  }
  // Make a's stored time older so the refresh is visible.
  auto list = read_recent_workspaces().value();
  // b was opened last and stands first, so index 1 is a. Without the old time, a refreshed entry
  // might carry the same clock value as before and the check below could not tell.
  list[1].last_opened_at = 5;
  ASSERT_TRUE(write_recent_workspaces(list));

  AppState restarted;
  // The new state has an empty registry, so this goes through the recent list, which reopens a,
  // registers it and moves it ahead of b.
  EXPECT_EQ(resolve(restarted, sa.id), a.string());
  auto after = read_recent_workspaces().value();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, sa.id);
  EXPECT_GT(after[0].last_opened_at, 5u);
  EXPECT_EQ(after[1].id, sb.id);
  // Now registered: answers even after the folder is gone.
  fs::remove_all(a);
  EXPECT_EQ(resolve(restarted, sa.id), a.string());
}

// Two ways in which a stored path can go bad between runs: the folder is gone, or the path now
// leads to a different folder. Both must fail, and neither may change the recent list.
TEST(WorkspacePath, AfterRestartDeletedOrRepointedFoldersFail) {
  test::TempDataDir home;
  test::TempDir tmp;
  fs::path one = make_folder(tmp, "one");
  fs::path two = make_folder(tmp, "two");
  fs::path gone = make_folder(tmp, "gone");
  fs::path link = fs::canonical(tmp.path()) / "current";
  fs::create_directory_symlink(one, link);
  WorkspaceSummary s_link, s_gone;
  {
    AppState first;
    s_gone = open_and_remember_workspace(gone, first).value();
    // Opened last, so its entry is the first in the list, which the change of `list[0]` below
    // relies on. Its id is the hash of the canonical path of "one".
    s_link = open_and_remember_workspace(link, first).value();
  }
  // The entry was stored under the canonical path; point the stored path at the link instead,
  // then re-point the link, as a recent entry made through a moved link would look.
  auto list = read_recent_workspaces().value();
  list[0].path = link.string();
  ASSERT_TRUE(write_recent_workspaces(list));
  fs::remove(link);
  // The stored path now leads to "two". Reopening gives the hash of that path, which differs from
  // the stored id, so the lookup must fail instead of handing out the wrong folder.
  fs::create_directory_symlink(two, link);
  fs::remove_all(gone);
  const std::string before = test::read_file(home.data_dir() / "recent-workspaces.json");

  AppState restarted;
  EXPECT_EQ(resolve(restarted, s_link.id),
            "error: recent workspace path no longer matches workspace '" + s_link.id + "'");
  EXPECT_EQ(resolve(restarted, s_gone.id), "error: workspace path does not exist: " + gone.string());
  EXPECT_EQ(test::read_file(home.data_dir() / "recent-workspaces.json"), before);
  // Asked a second time because a failed lookup must not have registered the id; otherwise this
  // call would be answered from memory.
  EXPECT_EQ(resolve(restarted, s_link.id),
            "error: recent workspace path no longer matches workspace '" + s_link.id + "'");
}

// The same lifecycle as the page sees it: commands that name a workspace by id resolve it through
// the registry of the running process, and in a new process only through the recent list.
TEST(WorkspacePath, ANewProcessFindsWorkspacesOnlyThroughTheRecentList) {
  test::TempHome home;
  test::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::path dropped = make_folder(tmp, "dropped");
  std::vector<fs::path> fill;
  for (int i = 0; i < 8; ++i) fill.push_back(make_folder(tmp, "fill" + std::to_string(i)));
  fs::path kept = make_folder(tmp, "kept");
  fs::path gone = make_folder(tmp, "gone");
  fs::path moved = make_folder(tmp, "tree/one/ws");  // its parent is later replaced by a link
  make_folder(tmp, "other/ws");
  fs::path forgotten = make_folder(tmp, "forgotten");

  std::map<std::string, std::string> ids;  // folder name -> id
  // Scanning is used as a command that resolves an id. The "ok:" mark followed by the root path
  // shows which folder the id led to, and a failure gives the bare message.
  auto scan_error = [](test::Invoker& inv, const std::string& id) {
    J r = inv.call("workspace_scan", {{"workspaceId", id}});
    return r.contains("ok") ? std::string("ok:") + r["ok"]["rootPath"].get<std::string>() : r["error"].get<std::string>();
  };
  {
    test::Invoker first;
    // dropped, then twelve more: dropped falls off the recent list.
    std::vector<fs::path> order{dropped};
    // Thirteen openings: dropped, eight fillers, then kept, gone, moved and forgotten. The cap of
    // twelve pushes out dropped, the oldest.
    order.insert(order.end(), fill.begin(), fill.end());
    for (const auto& f : {kept, gone, moved, forgotten}) order.push_back(f);
    for (const auto& f : order) {
      J opened = first.call("workspace_open", {{"path", f.string()}})["ok"];
      ASSERT_TRUE(opened.is_object()) << f;
      // The moved workspace's folder is called "ws", so it is filed under "moved" to fit the names
      // used in the table of failures.
      ids[f.filename().string() == "ws" ? "moved" : f.filename().string()] = opened["id"];
    }
    ASSERT_TRUE(first.call("workspace_forget", {{"workspaceId", ids["forgotten"]}}).contains("ok"));
    J recent = first.call("workspace_recent")["ok"];
    // Twelve remained after the cap, and forgetting one leaves eleven. With forgotten removed from
    // the front, moved is the newest.
    ASSERT_EQ(recent.size(), 11u);
    EXPECT_EQ(recent[0]["path"], moved.string());
    // While the process runs, the registry still knows both.
    EXPECT_EQ(scan_error(first, ids["dropped"]), "ok:" + dropped.string());
    EXPECT_EQ(scan_error(first, ids["forgotten"]), "ok:" + forgotten.string());
  }

  fs::remove_all(gone);
  // The path tree/one/ws still exists after this, but through the new link it is other/ws. Its
  // canonical path and so its id differ from the stored ones.
  fs::rename(base / "tree" / "one", base / "tree" / "one-old");
  fs::create_directory_symlink(base / "other", base / "tree" / "one");
  const fs::path recent_file = home.data_dir() / "recent-workspaces.json";
  const std::string before = test::read_file(recent_file);

  test::Invoker later;
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"dropped", "workspace '" + ids["dropped"] + "' is not open"},
      {"forgotten", "workspace '" + ids["forgotten"] + "' is not open"},
      {"gone", "workspace path does not exist: " + gone.string()},
      {"moved", "recent workspace path no longer matches workspace '" + ids["moved"] + "'"},
  };
  for (const auto& [name, message] : failures) EXPECT_EQ(scan_error(later, ids[name]), message) << name;
  EXPECT_EQ(test::read_file(recent_file), before) << "failed lookups leave the recent list alone";

  // An intact recent workspace comes back and moves to the front.
  EXPECT_EQ(scan_error(later, " " + ids["kept"] + " "), "ok:" + kept.string());
  J recent = later.call("workspace_recent")["ok"];
  // Still eleven, as the entry was moved and not added; moved, which was first, is now second.
  ASSERT_EQ(recent.size(), 11u);
  EXPECT_EQ(recent[0]["id"], ids["kept"]);
  EXPECT_EQ(recent[1]["path"], moved.string());
}

// A damaged recent file must not take away workspaces that are already open in this process, while
// an id that has to be looked up in the file gets the parse error.
TEST(WorkspacePath, DamagedRecentFileFailsMissesButRegisteredIdsResolve) {
  test::TempDataDir home;
  test::TempDir tmp;
  fs::path dir = make_folder(tmp, "w");
  test::write_file(home.data_dir() / "recent-workspaces.json", "[");
  AppState state;
  auto opened = open_and_remember_workspace(dir, state);
  ASSERT_FALSE(opened);
  // Finding the text at position 0 means that the message starts with it; the rest is the parser's
  // detail.
  EXPECT_EQ(opened.error().rfind("failed to parse recent workspaces: ", 0), 0u);
  // Registered before remembering failed, so the id resolves from memory.
  EXPECT_EQ(resolve(state, workspace_id(dir.string())), dir.string());
  // This id is not in memory, so the lookup reaches the damaged file and reports its error instead
  // of "is not open".
  EXPECT_EQ(resolve(state, "ws-other").rfind("error: failed to parse recent workspaces: ", 0), 0u);
  EXPECT_EQ(test::read_file(home.data_dir() / "recent-workspaces.json"), "[");
}

}  // namespace
}  // namespace bv
