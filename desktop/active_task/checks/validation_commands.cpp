/*
 * Picks commands by filtering, then sorting, then cutting, so the limit drops the lowest ranked
 * ones and not the last scanned.
 */
#include "desktop/active_task/checks/validation_commands.hpp"

#include <algorithm>
#include <optional>

namespace bv {

namespace {

// The rank doubles as the filter: a kind without one is never selected.
std::optional<int> validation_rank(ProjectCommandKind kind) {
  switch (kind) {
    case ProjectCommandKind::test: return 0;
    case ProjectCommandKind::lint: return 1;
    case ProjectCommandKind::build: return 2;
    case ProjectCommandKind::format: return 3;
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<ProjectCommand> select_validation_commands(const std::vector<ProjectCommand>& commands,
                                                       bool structured_only) {
  std::vector<ProjectCommand> kept;
  for (const auto& command : commands)
    if (validation_rank(command.kind) && (!structured_only || command.invocation)) kept.push_back(command);
  std::stable_sort(kept.begin(), kept.end(), [](const ProjectCommand& a, const ProjectCommand& b) {
    // Dereferencing is allowed because the loop above kept only kinds with a rank; filtering must
    // stay ahead of the sort.
    int ra = *validation_rank(a.kind), rb = *validation_rank(b.kind);
    if (ra != rb) return ra < rb;
    return a.label < b.label;
  });
  // With three tests, two lints and a build, the second lint and the build fall away.
  if (kept.size() > kMaxValidationCommands) kept.resize(kMaxValidationCommands);
  return kept;
}

std::vector<ProjectCommand> active_task_validation_project_commands(const std::vector<ProjectCommand>& commands) {
  return select_validation_commands(commands, true);
}

}  // namespace bv
