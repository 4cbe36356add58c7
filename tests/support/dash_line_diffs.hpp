#pragma once
// Changes whose diffs, as git writes them, hold a removed line that begins "-- " and an added one
// that begins "++ ", one after the other ("--- x" then "+++ y" inside a hunk): SQL and Lua
// comments and the like, at a hunk's first and last line, in one hunk and in two, in a file that
// names itself, in a new file and before a missing last line feed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/git_sandbox.hpp"

namespace bv::test {

struct DashLineChange {
  std::string name;
  std::string path;
  std::optional<std::string> before;  // none: the change creates the file
  std::string after;
};

inline std::vector<DashLineChange> dash_line_changes() {
  std::string first_and_last_before = "-- first\n";
  std::string first_and_last_after = "++ first\n";
  for (int i = 2; i < 20; ++i) {
    first_and_last_before += "select " + std::to_string(i) + ";\n";
    first_and_last_after += "select " + std::to_string(i) + ";\n";
  }
  first_and_last_before += "-- last\n";
  first_and_last_after += "++ last\n";
  return {
      {"an SQL comment becomes a '++ ' line", "schema.sql", "-- old comment\nselect 1;\n", "++ new line\nselect 1;\n"},
      {"Lua comments around a changed line", "init.lua", "-- config\nlocal x = 1\n-- end\n",
       "++ config\nlocal x = 2\n++ end\n"},
      {"between context lines", "notes.txt", "a\nb\n-- x\nc\nd\n", "a\nb\n++ x\nc\nd\n"},
      {"two hunks, at the file's first and last line", "long.sql", first_and_last_before, first_and_last_after},
      {"lines that name the file itself", "self.diff", "-- a/self.diff\nx\n", "++ b/self.diff\nx\n"},
      {"a new file whose first line is '-- x'", "new.sql", std::nullopt, "-- x\n++ y\nselect 1;\n"},
      {"no line feed after the last line", "tail.sql", "x\n-- end", "x\n++ end"},
  };
}

// Git's diff of one change and its `--numstat` line.
struct GitsDiff {
  std::string diff;
  std::string numstat;
};

// Commits the change's old text in `repo` (a new file gets none), writes the new one and asks git
// for the diff; the tree is clean again afterwards.
inline GitsDiff gits_diff_of(GitSandbox& box, const std::filesystem::path& repo, const DashLineChange& change) {
  if (change.before) box.commit_file(repo, change.path, *change.before, "Add " + change.path);
  write_file(repo / change.path, change.after);
  if (!change.before) box.git(repo, {"add", "--intent-to-add", "--", change.path});
  GitsDiff out{box.git(repo, {"diff"}), box.git(repo, {"diff", "--numstat"})};
  if (!change.before) box.git(repo, {"rm", "--quiet", "--cached", "--", change.path});
  box.git(repo, {"checkout", "--quiet", "--", "."});
  box.git(repo, {"clean", "--quiet", "-fd"});
  return out;
}

// One file of a change of several files at once.
struct FileEdit {
  std::string path;
  std::optional<std::string> before;  // none: the change creates the file
  std::optional<std::string> after;   // none: the change deletes the file
  bool executable_after = false;      // the file's mode after the change (before: not executable)
};

struct MultiFileChange {
  std::string name;
  std::vector<FileEdit> files;
};

// Changes of several files (in git's order of names) whose diffs meet at the seams where the
// per-file diffs are joined:
// a file whose last hunk ends in a "-- "/"++ " pair followed by one whose first hunk begins with
// one, new and deleted files, mode changes (with and without a hunk) and a last line without a
// line feed.
inline std::vector<MultiFileChange> multi_file_changes() {
  return {
      {"pairs at the seams",
       {{"a.sql", "select 1;\n-- a end\n", "select 1;\n++ a end\n"},
        {"b.sql", "-- b start\nselect 2;\n", "++ b start\nselect 2;\n"},
        {"c.lua", "-- c\n", "++ c\n"}}},
      {"new, deleted and changed files",
       {{"gone.sql", "-- gone\nselect 0;\n", std::nullopt},
        {"kept.sql", "a\n-- b\nc\n", "a\n++ b\nc\n"},
        {"new.sql", std::nullopt, "-- x\n++ y\n"}}},
      {"mode changes",
       {{"after.txt", "-- one\n", "++ one\n"},
        {"mode-only.sh", "echo 2\n", "echo 2\n", true},
        {"run.sh", "echo 1\n-- x\n", "echo 1\n++ x\n", true}}},
      {"a last line without a line feed, then more files",
       {{"a-tail.sql", "x\n-- end", "x\n++ end"},
        {"b-next.sql", "-- next\n", "++ next\n"},
        {"c-new.sql", std::nullopt, "++ no feed"}}},
  };
}

// Git's diff of each file of a change, in the change's order, with its `--numstat` line, and
// git's diff of the whole change.
struct GitsDiffs {
  std::vector<GitsDiff> files;
  std::string whole;
};

// Commits the change's old texts in `repo`, writes the new ones and asks git for the diffs; the
// tree is clean again afterwards.
inline GitsDiffs gits_diffs_of(GitSandbox& box, const std::filesystem::path& repo, const MultiFileChange& change) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (const auto& file : change.files) {
    paths.push_back(file.path);
    if (file.before) box.commit_file(repo, file.path, *file.before, "Add " + file.path);
  }
  for (const auto& file : change.files) {
    if (!file.after) {
      fs::remove(repo / file.path);
      continue;
    }
    write_file(repo / file.path, *file.after);
    if (file.executable_after)
      fs::permissions(repo / file.path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add);
    if (!file.before) box.git(repo, {"add", "--intent-to-add", "--", file.path});
  }
  GitsDiffs out;
  for (const auto& path : paths)
    out.files.push_back({box.git(repo, {"diff", "--", path}), box.git(repo, {"diff", "--numstat", "--", path})});
  std::vector<std::string> whole{"diff", "--"};
  whole.insert(whole.end(), paths.begin(), paths.end());
  out.whole = box.git(repo, whole);
  for (const auto& file : change.files)
    if (!file.before) box.git(repo, {"rm", "--quiet", "--cached", "--", file.path});
  box.git(repo, {"checkout", "--quiet", "--", "."});
  box.git(repo, {"clean", "--quiet", "-fd"});
  return out;
}

}  // namespace bv::test
