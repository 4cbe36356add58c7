#include "desktop/active_task/checks/patch_checks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/active_task/checks/joined_patch_lines.hpp"
#include "desktop/active_task/checks/shown_result_check.hpp"
#include "desktop/git/file_diff.hpp"
#include "desktop/git/git_diff_names.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_patch.hpp"

namespace bv {

namespace {

constexpr size_t kBlockerChars = 700;

std::string unsupported_header(std::string_view path) {
  return fmt("patch diff for {} uses an unsupported git header", echoed(path));
}

// Whether a mode is no regular file's. Git reads the mode as an octal number and keeps only its
// type, so every spelling of a symbolic link or submodule (0120000, 120644, 0160000) counts, and
// so does a mode that is no octal number.
bool is_unsupported_mode(std::string_view mode) {
  const auto value = octal_mode(mode);
  return !value || !is_regular_file_mode(*value);
}

// Header lines git would act on beyond the one file the diff names: renames and copies (both
// spellings), binary patches, and modes of anything but a regular file.
bool is_unsupported_header(std::string_view line) {
  static constexpr std::array<std::string_view, 10> kPrefixes{
      "rename from ",    "rename to ",          "rename old ",      "rename new ",   "copy from",
      "copy to",         "similarity index",    "dissimilarity index", "GIT binary patch", "Binary files "};
  if (std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return line.starts_with(p); }))
    return true;
  const auto mode = header_mode(line);
  return mode && is_unsupported_mode(mode->text);
}

// A regular file's mode in another spelling than git's two ("100700", "0100644"): git would
// write 100644 or 100755, not the mode the review shows. An "index " line's mode is none of the
// result's: git checks only the file's type against it.
std::expected<void, std::string> check_regular_mode(std::string_view path, std::string_view line) {
  const auto mode = header_mode(line);
  if (!mode || mode->index_line || mode->text == "100644" || mode->text == "100755") return {};
  return std::unexpected(fmt("patch diff for {} gives the mode {}, but a file's mode must be 100644 or 100755",
                             echoed(path), echoed(mode->text)));
}

std::string missing_headers(std::string_view path) {
  return fmt("patch diff for {} is missing reviewable file headers", echoed(path));
}

std::string invalid_header(std::string_view path) {
  return fmt("patch diff for {} has an invalid git header", echoed(path));
}

// Checks the name on a "--- " or "+++ " line; false when there is none.
std::expected<bool, std::string> check_marker_name(std::string_view path, std::string_view line) {
  auto name = marker_header_name(line.substr(4));
  if (!name) return std::unexpected(invalid_header(path));
  if (name->empty()) return false;
  BV_TRY(validate_diff_header_path(path, *name));
  return true;
}

// A "--- "/"+++ " pair that names /dev/null on both sides names no file, and git would write one
// called "dev/null".
std::expected<void, std::string> check_names_pair(std::string_view path, std::string_view minus, std::string_view plus) {
  if (marker_header_name(minus.substr(4)) == "/dev/null" && marker_header_name(plus.substr(4)) == "/dev/null")
    return std::unexpected(
        fmt("patch diff for {} names /dev/null on both sides of its file header, so it names no file", echoed(path)));
  return {};
}

// Checks a "diff --git " line: both names must be the file's, in one of git's own forms.
std::expected<void, std::string> check_git_header(std::string_view path, std::string_view line) {
  auto names = git_header_names(line.substr(11));
  if (!names) return std::unexpected(invalid_header(path));
  BV_TRY(validate_diff_header_path(path, names->first));
  BV_TRY(validate_diff_header_path(path, names->second));
  // "/dev/null" stands only on "--- " and "+++ " lines.
  if (!names->exact || names->first == "/dev/null" || names->second == "/dev/null")
    return std::unexpected(invalid_header(path));
  return {};
}

// A line of a diff as a message quotes it.
std::string quoted_line(std::string_view text) {
  constexpr size_t kQuotedLineChars = 80;
  return quoted_text(truncate_chars(text, kQuotedLineChars));
}

std::string layout_fault_message(std::string_view path, const std::vector<DiffLine>& lines, const DiffFault& fault) {
  const std::string_view text = fault.line <= lines.size() ? lines[fault.line - 1].text : std::string_view();
  switch (fault.kind) {
    case DiffFaultKind::no_header: break;
    case DiffFaultKind::not_begun_by_header:
      return fmt("patch diff for {} must begin with its file header, but its line {} is {}", echoed(path), fault.line,
                 quoted_line(text));
    case DiffFaultKind::names_without_hunk:
      return fmt("patch diff for {} has a file header at line {} that no hunk follows", echoed(path), fault.line);
    case DiffFaultKind::unreadable_hunk_header:
      return fmt("patch diff for {} has a hunk header at line {} that cannot be read: {}", echoed(path), fault.line,
                 quoted_line(text));
    case DiffFaultKind::miscounted_hunk:
      return fmt("patch diff for {} has a hunk at line {} whose line counts do not match its lines", echoed(path),
                 fault.line);
    case DiffFaultKind::outside_hunks:
      return fmt("patch diff for {} has line {} outside its hunks: {}", echoed(path), fault.line, quoted_line(text));
    case DiffFaultKind::second_file_header:
      return fmt("patch diff for {} names its file again at line {}, but a file may appear once per preview",
                 echoed(path), fault.line);
  }
  return missing_headers(path);
}

// Checks one line of a file header; true when it names the file.
std::expected<bool, std::string> check_header_line(std::string_view path, const DiffLine& line) {
  if (line.part != DiffLinePart::header && line.part != DiffLinePart::names && line.part != DiffLinePart::leftover)
    return false;
  if (line.text.starts_with("diff --git ")) {
    BV_TRY(check_git_header(path, line.text));
    return true;
  }
  // GNU diff's own line before its names, which git passes over.
  if (line.part == DiffLinePart::header && line.text.starts_with("diff ")) return false;
  if (is_unsupported_header(line.text)) return std::unexpected(unsupported_header(path));
  if (line.part == DiffLinePart::header) BV_TRY(check_regular_mode(path, line.text));
  if (line.part == DiffLinePart::names) return check_marker_name(path, line.text);
  return false;
}

// The header checks of a file's diff: its layout (`read_file_diff`), and the header lines up
// to its first fault, which come first when they fail. A line that stands outside the hunks and
// names what the checks refuse (a binary patch) is refused as that.
std::expected<void, std::string> validate_diff_headers(std::string_view path, const FileDiff& diff) {
  const std::vector<DiffLine>& lines = diff.lines;
  const std::optional<DiffFault>& fault = diff.fault;
  // Through the fault's line, and a pair of names whole.
  size_t checked = lines.size();
  if (fault && fault->line <= lines.size())
    checked = std::min(lines.size(), fault->line + (lines[fault->line - 1].part == DiffLinePart::names ? 1 : 0));
  bool found_header = false;
  for (size_t i = 0; i < checked; ++i) {
    found_header = BV_TRY(check_header_line(path, lines[i])) || found_header;
    if (lines[i].part == DiffLinePart::names && i + 1 < checked && lines[i + 1].part == DiffLinePart::names) {
      found_header = BV_TRY(check_header_line(path, lines[i + 1])) || found_header;
      BV_TRY(check_names_pair(path, lines[i].text, lines[i + 1].text));
      ++i;
    }
  }
  if (fault) return std::unexpected(layout_fault_message(path, lines, *fault));
  if (!found_header) return std::unexpected(missing_headers(path));
  return {};
}

const ActiveTaskPatchFileChange* file_at_path(const std::vector<ActiveTaskPatchFileChange>& files,
                                              std::string_view path) {
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == path; });
  return it == files.end() ? nullptr : &*it;
}

// The lines of `files` at `path` against git's count of them (summed over every place each
// names the file); a message when they differ, or when git read a binary patch.
std::expected<void, std::string> check_line_counts(const std::vector<ActiveTaskPatchFileChange>& files,
                                                   const std::vector<FileDiff>& diffs, std::string_view path,
                                                   const GitApplyListing& listing) {
  DiffLineCounts shown, applied;
  for (size_t i = 0; i < files.size() && i < diffs.size(); ++i) {
    if (files[i].path != path) continue;
    const DiffLineCounts lines = diff_line_counts(diffs[i]);
    shown.added += lines.added;
    shown.removed += lines.removed;
  }
  for (size_t i = 0; i < listing.paths.size() && i < listing.counts.size(); ++i) {
    if (listing.paths[i] != path) continue;
    if (!listing.counts[i]) return std::unexpected(unsupported_header(path));
    applied.added += listing.counts[i]->added;
    applied.removed += listing.counts[i]->removed;
  }
  if (shown == applied) return {};
  return std::unexpected(fmt("patch diff for {} shows {} added and {} removed lines, but git would apply {} added and "
                             "{} removed; its hunk line counts are wrong",
                             echoed(path), shown.added, shown.removed, applied.added, applied.removed));
}

// The file's change type against what git's summary says the patch does to it: a file git
// creates must be marked created, one it deletes deleted, and one it edits neither.
std::expected<void, std::string> check_change_type(const ActiveTaskPatchFileChange& file,
                                                   const GitApplyListing& listing) {
  using Kind = GitApplySummaryLine::Kind;
  using Type = ActiveTaskPatchChangeType;
  auto git_does = [&](Kind kind) {
    return std::any_of(listing.summary.begin(), listing.summary.end(),
                       [&](const GitApplySummaryLine& line) { return line.kind == kind && line.path == file.path; });
  };
  const bool deletes = git_does(Kind::remove);
  const bool creates = git_does(Kind::create);
  const std::string_view path = file.path;
  if (deletes && file.change_type != Type::delete_)
    return std::unexpected(fmt("patch diff for {} deletes the file, but the preview does not mark it as deleted", echoed(path)));
  if (!deletes && file.change_type == Type::delete_)
    return std::unexpected(fmt("patch diff for {} does not delete the file, but the preview marks it as deleted", echoed(path)));
  if (creates && file.change_type != Type::create)
    return std::unexpected(fmt("patch diff for {} creates the file, but the preview does not mark it as created", echoed(path)));
  if (!creates && file.change_type == Type::create)
    return std::unexpected(fmt("patch diff for {} does not create the file, but the preview marks it as created", echoed(path)));
  return {};
}

// The file a summary line of git's is about: the first whose path it mentions, else the first.
std::string_view file_mentioned(const std::vector<ActiveTaskPatchFileChange>& files, std::string_view text) {
  for (const auto& file : files)
    if (text.find(file.path) != std::string_view::npos) return file.path;
  return files.front().path;
}

}  // namespace

DiffLineCounts diff_line_counts(std::string_view diff) { return diff_line_counts(read_file_diff(diff)); }

DiffLineCounts diff_line_counts(const FileDiff& diff) {
  DiffLineCounts counts;
  for (const DiffLine& line : diff.lines) {
    if (line.part != DiffLinePart::hunk) continue;
    if (line.text.starts_with('+')) ++counts.added;
    else if (line.text.starts_with('-')) ++counts.removed;
  }
  return counts;
}

std::expected<void, std::string> validate_diff_header_path(std::string_view path, std::string_view token) {
  if (token == "/dev/null") return {};
  if (token.size() < 2 || !(token.starts_with("a/") || token.starts_with("b/")))
    return std::unexpected(fmt("patch diff path {} must use a/ or b/ prefixes", echoed(token)));
  std::string_view rest = token.substr(2);
  BV_TRY(validate_workspace_relative_path(rest));
  if (rest != path) return std::unexpected(fmt("patch diff path {} does not match queued file {}", echoed(rest), echoed(path)));
  return {};
}

std::vector<FileDiff> read_file_diffs(const std::vector<ActiveTaskPatchFileChange>& files) {
  std::vector<FileDiff> diffs;
  diffs.reserve(files.size());
  for (const auto& file : files) diffs.push_back(read_file_diff(file.unified_diff));
  return diffs;
}

std::expected<void, std::string> validate_patch_preview_for_apply(const ActiveTaskPatchPreview& preview) {
  return validate_patch_preview_for_apply(preview, read_file_diffs(preview.files));
}

std::expected<void, std::string> validate_patch_preview_for_apply(const ActiveTaskPatchPreview& preview,
                                                                  const std::vector<FileDiff>& diffs) {
  if (!preview.blockers.empty())
    return std::unexpected(fmt("Patch preview still has blockers: {}", join_texts(preview.blockers, " ")));
  if (preview.files.empty()) return std::unexpected(std::string("Patch preview has no file diffs to apply."));
  BV_TRY(normalized_github_repository(preview.repository_full_name));
  BV_TRY(normalized_git_branch_name(preview.branch_name, "patch branch"));
  for (size_t i = 0; i < preview.files.size() && i < diffs.size(); ++i) {
    const ActiveTaskPatchFileChange& file = preview.files[i];
    BV_TRY(validate_workspace_relative_path(file.path));
    if (file_at_path(preview.files, file.path) != &file)
      return std::unexpected(
          fmt("patch diff for {} names a file that an earlier diff of the preview names, but a file may appear once "
              "per preview",
              echoed(file.path)));
    if (trim(file.unified_diff).empty()) return std::unexpected(fmt("patch diff for {} is empty", echoed(file.path)));
    BV_TRY(validate_diff_headers(file.path, diffs[i]));
  }
  return {};
}

std::expected<std::string, std::string> combined_patch_preview_diff(const std::vector<ActiveTaskPatchFileChange>& files) {
  size_t size = 0;
  for (const auto& file : files) size += file.unified_diff.size() + 1;
  std::string patch;
  patch.reserve(size);
  for (const auto& file : files) {
    if (trim(file.unified_diff).empty()) return std::unexpected(fmt("patch diff for {} is empty", echoed(file.path)));
    patch += file.unified_diff;
    if (!patch.ends_with('\n')) patch += '\n';
  }
  return patch;
}

std::expected<void, std::string> judge_patch_listing(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const GitApplyListing& listing) {
  return judge_patch_listing(files, read_file_diffs(files), listing);
}

std::expected<void, std::string> judge_patch_listing(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const std::vector<FileDiff>& diffs,
                                                     const GitApplyListing& listing) {
  if (files.empty()) return std::unexpected(std::string("Patch preview has no file diffs to apply."));
  using Kind = GitApplySummaryLine::Kind;
  for (const auto& line : listing.summary) {
    if (line.kind == Kind::rename || line.kind == Kind::copy || line.kind == Kind::other)
      return std::unexpected(unsupported_header(file_mentioned(files, line.text)));
  }
  for (size_t i = 0; i < listing.paths.size(); ++i) {
    if (!file_at_path(files, listing.paths[i]))
      return std::unexpected(fmt("patch diff path {} does not match queued file {}", echoed(listing.paths[i]),
                                 echoed(files[std::min(i, files.size() - 1)].path)));
  }
  for (const auto& file : files) {
    if (std::find(listing.paths.begin(), listing.paths.end(), file.path) == listing.paths.end())
      return std::unexpected(fmt("patch diff for {} would not change the workspace", echoed(file.path)));
  }
  for (const auto& line : listing.summary) {
    if (!std::all_of(line.modes.begin(), line.modes.end(), is_regular_file_mode))
      return std::unexpected(unsupported_header(line.path));
  }
  for (const auto& file : files) BV_TRY(check_change_type(file, listing));
  for (const auto& file : files) BV_TRY(check_line_counts(files, diffs, file.path, listing));
  return {};
}

std::expected<void, std::string> check_patch_listing(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const std::filesystem::path& root, std::string_view patch) {
  auto repository = BV_TRY(find_workspace_repository(root));
  auto run = BV_TRY(run_git_apply_listing(repository, patch, false));
  if (run.output.exit_code != 0) return {};
  if (!run.listing) return std::unexpected(unsupported_header(files.front().path));
  return judge_patch_listing(files, *run.listing);
}

std::expected<void, std::string> validate_patch_preview_against_workspace(const ActiveTaskPatchPreview& preview,
                                                                          const std::filesystem::path& root,
                                                                          ShownCheckFor purpose) {
  const std::vector<FileDiff> diffs = read_file_diffs(preview.files);
  BV_TRY(validate_patch_preview_for_apply(preview, diffs));
  auto patch = BV_TRY(combined_patch_preview_diff(preview.files));
  return check_patch_as_shown(preview.files, diffs, root, patch, purpose);
}

std::expected<void, std::string> validate_patch_preview_size(const ActiveTaskPatchPreview& preview) {
  for (const auto& file : preview.files) {
    if (file.unified_diff.size() > kMaxQueuedFileDiffBytes)
      return std::unexpected(fmt("the diff for {} is larger than 1 MiB", echoed(file.path)));
  }
  if (write_compact(preview).size() > kMaxQueuedPreviewBytes)
    return std::unexpected(std::string("the patch preview is larger than 8 MiB"));
  return {};
}

void add_patch_preview_blocker(ActiveTaskPatchPreview& preview, std::string_view text) {
  preview.blockers.push_back(truncate_chars(text, kBlockerChars));
  preview.blockers = dedupe_strings(std::move(preview.blockers));
}

void add_patch_preview_apply_check_blocker(ActiveTaskPatchPreview& preview, const std::filesystem::path& root) {
  if (preview.files.empty() || !preview.blockers.empty()) return;
  if (auto check = validate_patch_preview_against_workspace(preview, root); !check)
    add_patch_preview_blocker(preview, fmt("Patch preview does not apply cleanly to the current workspace: {}",
                                           check.error()));
}

std::string format_diff_range(std::uint64_t line_count) {
  if (line_count == 0) return "0,0";
  if (line_count == 1) return "1";
  return fmt("1,{}", line_count);
}

}  // namespace bv
