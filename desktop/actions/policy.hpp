#pragma once
// The execution policy, "execution-policy.json": whether approved actions may run on this machine
// or only be recorded as dry runs, and how long one local command may run. A missing file is the
// default policy, which a read never writes.

#include <expected>
#include <string>

#include "core/action_records.hpp"

namespace bv {

inline constexpr std::uint64_t kMinLocalCommandTimeoutSecs = 5;
inline constexpr std::uint64_t kMaxLocalCommandTimeoutSecs = 1800;

// Version 1; repeated kinds removed (first occurrence kept); a time limit of 0 becomes 120, any
// other is clamped to 5..1800; an empty kind list becomes the default four; `updatedAt` set to now
// when `stamp`. The mode is kept.
ExecutionPolicy normalize_execution_policy(ExecutionPolicy policy, bool stamp);

// The stored policy normalised without stamping (the file is not rewritten), or the default.
std::expected<ExecutionPolicy, std::string> read_execution_policy();

// Normalises with stamping, replaces the file, appends the `policyUpdated` audit event and
// returns what was written. Does not read the file, so a damaged one is replaced.
std::expected<ExecutionPolicy, std::string> save_execution_policy(ExecutionPolicy policy);

}  // namespace bv
