#pragma once
// The source files a patch preview is drafted from: the current text of at most six of the
// proposal's files, the ones most likely to change first, under byte limits larger than the file
// context pack's. Lives only while one drafting command runs; nothing here writes a file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::uint64_t kPatchSourceMaxFiles = 6;
inline constexpr std::uint64_t kPatchSourceMaxBytesPerFile = 40960;
inline constexpr std::uint64_t kPatchSourceMaxTotalBytes = 163840;

struct PatchSourceContext {
  std::vector<PatchSourceFile> files;                 // in the order of the sorted proposals
  std::vector<ActiveTaskFileContextSkipped> skipped;  // likewise, each with its reason
  std::uint64_t max_files = kPatchSourceMaxFiles;
  std::uint64_t max_bytes_per_file = kPatchSourceMaxBytesPerFile;
  std::uint64_t max_total_bytes = kPatchSourceMaxTotalBytes;
};

// Reference-only proposals ("use this file only as a reference", "avoid modifying", …).
inline constexpr unsigned kPatchSourceReferenceOnly = 4;

// 0 a new file; 2 a shared input or button component ("…/input.tsx", "…/button.tsx" below a
// folder); 4 reference only; 3 a tentative change ("potentially", "optional", "inspect",
// "unless"); 1 anything else. Lower is read first.
unsigned patch_source_target_priority(const ActiveTaskImplementationFileProposal& proposal);

// Reads the proposals' files from a canonical workspace root: sorted by priority (stable), the
// first six positions read (an unsafe or repeated path uses up its position), later ones listed
// as "Deprioritized to keep the patch preview prompt focused.". A new file that does not exist
// yet is a file with `exists` false and no content.
PatchSourceContext read_patch_source_context(const std::filesystem::path& canonical_root,
                                             const std::vector<ActiveTaskImplementationFileProposal>& proposals);

// The same from the workspace's registered folder. Fails only when the workspace cannot be
// resolved ("workspace '{}' is not open", "failed to resolve workspace path: {}", …).
std::expected<PatchSourceContext, std::string> read_patch_source_context_for_files(
    std::string_view workspace_id, const std::vector<ActiveTaskImplementationFileProposal>& proposals,
    AppState& state);

}  // namespace bv
