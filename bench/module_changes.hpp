#pragma once
// The benchmarks' generated C file of 200 lines with two of them changed: committed as it was,
// written as changed, and its change as git diffs it. The caller puts the working copy back.

#include <filesystem>
#include <string>

#include "core/active_task_records.hpp"
#include "tests/support/git_sandbox.hpp"

namespace bv::bench {

inline ActiveTaskPatchFileChange committed_module_change(test::GitSandbox& box, const std::filesystem::path& repo,
                                                         int number, std::string summary) {
  const std::string path = "src/module " + std::to_string(number) + ".c";
  std::string before, after;
  for (int i = 1; i <= 200; ++i) {
    const std::string line = "  call_" + std::to_string(number) + "_" + std::to_string(i) + "(context, value);\n";
    before += line;
    after += (i == 50 || i == 150) ? "  changed_" + std::to_string(i) + "(context);\n" : line;
  }
  box.commit_file(repo, path, before, "Add " + path);
  test::write_file(repo / path, after);
  return {path, ActiveTaskPatchChangeType::modify, std::move(summary), box.git(repo, {"diff", "--", path}),
          ActionRisk::low};
}

}  // namespace bv::bench
