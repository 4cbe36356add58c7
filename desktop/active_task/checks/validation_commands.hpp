#pragma once
// Which of the scan's detected commands validate a change: test, lint, build and format, in that
// order of kind, then by label (bytes, a prefix first), the scan's order among equals, at most
// four. Shared by the change summary and by the drafts.

#include <cstddef>
#include <vector>

#include "core/scan_records.hpp"

namespace bv {

inline constexpr std::size_t kMaxValidationCommands = 4;

// The selection above; with `structured_only`, commands without an invocation are left out
// before anything is counted.
std::vector<ProjectCommand> select_validation_commands(const std::vector<ProjectCommand>& commands,
                                                       bool structured_only);

// The commands a validation run may be queued from: only those with a structured invocation.
std::vector<ProjectCommand> active_task_validation_project_commands(const std::vector<ProjectCommand>& commands);

}  // namespace bv
