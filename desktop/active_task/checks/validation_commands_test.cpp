// Choosing the validation commands from the scan's commands.
#include "desktop/active_task/checks/validation_commands.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

ProjectCommand command(std::string id, ProjectCommandKind kind, std::string label, bool structured = true) {
  ProjectCommand c;
  c.id = std::move(id);
  c.kind = kind;
  c.label = std::move(label);
  // Reads `c.label` because the parameter `label` was moved from just above.
  c.command = "run " + c.label;
  c.source = "package.json";
  if (structured) c.invocation = CommandInvocation{"npm", {"run", c.label}, std::nullopt};
  return c;
}

std::vector<std::string> ids(const std::vector<ProjectCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.id);
  return out;
}

TEST(ValidationCommands, KindThenLabelBytesThenScanOrderAtMostFour) {
  using K = ProjectCommandKind;
  // Scanned out of rank order on purpose, with two commands labelled "lint" to show that ties keep
  // their scan order. The positions matter, since the lines below pick entries by index.
  const std::vector<ProjectCommand> scanned = {
      command("fmt", K::format, "format"),     command("dev", K::dev, "dev"),
      command("build", K::build, "build"),     command("lint-b", K::lint, "lint"),
      command("test-long", K::test, "testAll"), command("test-upper", K::test, "Test"),
      command("test", K::test, "test"),        command("lint-a", K::lint, "lint"),
      command("install", K::install, "install"), command("other", K::other, "other"),
  };
  // "Test" sorts before "test" because upper-case bytes are smaller, and "testAll" follows its
  // prefix. The first scanned "lint" takes the fourth place, leaving out the other lint, the build
  // and the format.
  EXPECT_EQ(ids(select_validation_commands(scanned, false)),
            (std::vector<std::string>{"test-upper", "test", "test-long", "lint-b"}));
  auto bare = scanned;
  bare[5].invocation.reset();  // "Test" has no structured form
  bare[3].invocation.reset();  // nor the first "lint"
  // The two bare commands free their places before the cut, so "lint-a" and "build" move up.
  EXPECT_EQ(ids(active_task_validation_project_commands(bare)),
            (std::vector<std::string>{"test", "test-long", "lint-a", "build"}));
  // Compares the whole record, not just the id.
  EXPECT_EQ(active_task_validation_project_commands(bare)[0], scanned[6]);
  EXPECT_TRUE(active_task_validation_project_commands({command("dev", K::dev, "dev")}).empty());
}

}  // namespace
}  // namespace bv
