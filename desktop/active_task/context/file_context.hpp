#pragma once
// The file context pack: a bounded, summarised reading of the files a work plan targets, which
// the later drafts put into their prompts. Reading it never changes the workspace; the pack is
// stored in the file context pack list (one per user, project item and workspace) and returned.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::uint64_t kFileContextMaxFiles = 8;
inline constexpr std::uint64_t kFileContextMaxBytesPerFile = 24576;
inline constexpr std::uint64_t kFileContextMaxTotalBytes = 98304;

struct ContextFileSummary {
  std::string summary;               // at most 500 characters
  std::vector<std::string> signals;  // each at most 160 characters
};

// A package manifest by its scripts and dependency counts, Markdown by its headings, any other
// text by its declaration lines ("import ", "export ", "class ", …).
ContextFileSummary summarize_context_file(std::string_view path, std::string_view text);

// The pack of the plan's first eight targets read from `canonical_root`, not stored. The ids are
// the normalised ones; a target that cannot be used is listed in `skipped` with its reason.
std::expected<ActiveTaskFileContextPack, std::string> build_active_task_file_context_pack(
    const std::filesystem::path& canonical_root, const std::vector<ActiveTaskWorkPlanFileTarget>& targets,
    std::string_view user_id, std::string_view project_item_id, std::string_view workspace_id,
    std::string_view repository_full_name, std::int32_t issue_number);

// `github_active_task_file_context_read`: checks that the plan belongs to the task and the
// workspace ("work plan does not match the active task workspace", "work plan does not match
// the active GitHub issue"), reads the pack, stores it and returns it.
std::expected<ActiveTaskFileContextPack, std::string> github_active_task_file_context_read(
    AppState& state, const GitHubActiveTask& task, std::string_view workspace_id, const ActiveTaskWorkPlan& plan);

// The pack when it belongs to the task and the scanned workspace (ids, repository and issue
// compared trimmed), else none.
std::optional<ActiveTaskFileContextPack> matching_active_task_file_context_pack(
    std::optional<ActiveTaskFileContextPack> pack, const GitHubActiveTask& task, const WorkspaceScanResult& scan);

}  // namespace bv
