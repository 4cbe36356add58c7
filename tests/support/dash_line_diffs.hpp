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

}  // namespace bv::test
