#pragma once
// The file walk of a workspace scan: lists the regular files under a workspace root, honouring
// ignore files, skipping dependency and build folders, and stopping at the file cap.
//
// Rules of the walk:
// - Hidden entries (names starting with ".") are included; symbolic links are never followed (a
//   link is seen as a link, never descended, never listed as a file); no sorting: a folder's
//   entries come in the order the file system lists them, depth first (a folder, then its
//   contents); no depth or size limit; the walk runs on the calling thread.
// - Folders named one of `kSkippedDirNames` are never entered (at any depth below the root; the
//   root itself is always walked).
// - Ignore files, with Git's pattern syntax and case-sensitive matching:
//   * ".ignore" files everywhere, in the root, below it and in every folder above it;
//   * inside a Git repository (a folder on the way up to the file system root has a ".git"
//     entry, folder or file): the ".gitignore" files from the repository's top folder down,
//     the repository's "info/exclude" and Git's global excludes file (see git_excludes.hpp).
//   ".ignore" rules win over ".gitignore" rules, which win over "info/exclude", which wins over
//   the global file; among files of one kind the nearest folder's file decides. An ignored
//   folder is not entered, so nothing below it can be re-included. The root itself is never
//   ignored.
// - The cap: once `max_files` files are recorded, the next entry the walk would yield (a file,
//   a folder or a link that is neither skipped nor ignored) sets `reached` and ends the walk; when
//   the last file is the walk's last entry, `reached` stays false.
//
// Failures: a folder that cannot be listed, or an ignore file above the root that cannot be read
// or holds a malformed pattern, fails the walk with WalkError::Kind::Scan; a listed file whose
// metadata cannot be read fails it with WalkError::Kind::Read. Ignore files at or below the root
// and the global excludes file never fail it: unreadable ones are passed over, malformed patterns
// never match. A file or folder that disappears between the listing and the metadata read or the
// opening is passed over.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_records.hpp"

namespace bv {

// Folder names that are never entered, compared exactly and case-sensitively.
inline constexpr std::array<std::string_view, 10> kSkippedDirNames = {
    ".git",   "dist",   ".next",  ".venv",    "build",
    ".turbo", "target", "vendor", "coverage", "node_modules"};

// The listed files (WorkspaceFile), their fingerprint entries (WorkspaceFingerprintEntry) and the
// file cap (kScanMaxFiles) are the scan records' own (core/scan_records.hpp).

// The outcome of a walk: both lists in walk order, one entry each per listed file.
struct WorkspaceFileWalk {
  std::vector<WorkspaceFile> files;
  std::vector<WorkspaceFingerprintEntry> fingerprint_entries;
  bool reached = false;  // the walk stopped at the cap
  // Git ignore files at or below the root (".gitignore" inside a repository, a repository's
  // "info/exclude") that exist but are no regular files (a named pipe, a device): Git would
  // wait on or read them for ever. Root-relative paths as the scan shows them (absolute for an
  // exclude file outside the root), in walk order.
  std::vector<std::string> irregular_ignore_files;
};

// A failed walk. `message()` is the text the scan reports (the engine's WorkspaceScan and
// WorkspaceRead errors).
struct WalkError {
  enum class Kind {
    Scan,  // "failed to scan workspace: {detail}"; detail: "{path}: {system error}" and the like
    Read,  // "failed to read workspace: {detail}"; detail: the system's error text
  };
  Kind kind = Kind::Scan;
  std::string detail;
  std::string message() const;
};

struct WalkOptions {
  std::size_t max_files = kScanMaxFiles;
  // Git's global excludes file; nullopt for none. `default_walk_options` finds it from the
  // environment and the user's Git configuration.
  std::optional<std::filesystem::path> global_excludes;
};

// The options of a scan: the file cap and the global excludes file of the current user.
WalkOptions default_walk_options();

// Walks `root` (a canonical folder path) with the rules above and `default_walk_options()`.
std::expected<WorkspaceFileWalk, WalkError> collect_files(const std::filesystem::path& root);

// The same with explicit options.
std::expected<WorkspaceFileWalk, WalkError> collect_files(const std::filesystem::path& root,
                                                          const WalkOptions& options);

// True when an entry named `name` is a folder (`is_directory`, not a link to one) with one of the
// skipped names. The walk's entry filter is its negation.
bool is_skipped_dir(std::string_view name, bool is_directory);

// A path's text as the scan shows it: every invalid UTF-8 sequence replaced by U+FFFD and every
// backslash by "/".
std::string relative_path_text(std::string_view raw);

}  // namespace bv
