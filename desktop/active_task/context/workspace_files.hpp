#pragma once
// Reading the user's workspace files as text for the drafting prompts, under byte limits.
//
// A file is opened only through its canonical path, and only when that path lies inside the
// canonical workspace root (so a symbolic link that leads out of the workspace is refused). The
// size from the metadata is checked before anything is read; the read itself takes at most one
// byte more than the per-file limit, and the bytes actually read are what count (a file that
// grew in between is refused with the per-file reason). A file holding a zero byte or invalid
// UTF-8 is never used as text. Every refusal is a short reason, never a failure of the caller.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

struct AppState;

// How many characters of a path that is no safe relative path a skipped entry repeats.
inline constexpr size_t kRawPathChars = 240;

// The workspace's folder from the registry, made canonical ("failed to resolve workspace path:
// {}" when that fails), or the registry's message.
std::expected<std::filesystem::path, std::string> canonical_workspace_root(AppState& state,
                                                                           std::string_view workspace_id);

struct WorkspaceReadLimits {
  std::uint64_t per_file = 0;
  std::uint64_t total = 0;
  // Reasons with one "{}" for the limit in decimal.
  std::string_view per_file_reason;
  std::string_view total_reason;
};

struct WorkspaceTextFile {
  std::string text;
  std::uint64_t byte_count = 0;
};

// Reads `relative` (an already cleaned workspace-relative path) below `canonical_root`. The
// reasons, in the order they are checked: "File was not found.", "Path resolves outside the
// linked workspace.", "failed to read file metadata: {}", "Path is not a file.", the per-file
// reason, the total reason, "failed to read file: {}", "Binary file skipped.", "File is not
// valid UTF-8 text.". `total` grows (saturating) by the bytes of a file that was read.
std::expected<WorkspaceTextFile, std::string> read_workspace_text_file(const std::filesystem::path& canonical_root,
                                                                       std::string_view relative,
                                                                       const WorkspaceReadLimits& limits,
                                                                       std::uint64_t& total);

// Lines split at line feeds (a carriage return before one belongs to the break; a final line
// feed starts no further line; an empty text has none).
std::uint64_t text_line_count(std::string_view text);
// The lines whose text, trimmed, is not empty.
std::uint64_t non_empty_line_count(std::string_view text);

// The language label of a path by its ending, in any letter case ("TypeScript React" for
// ".tsx", …); none for an ending without a label.
std::optional<std::string> language_label_for_path(std::string_view path);

}  // namespace bv
