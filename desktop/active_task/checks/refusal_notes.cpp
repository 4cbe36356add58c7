// The notes and refusals a check adds when git refuses a patch: where the diff's own layout, not
// git, is at fault, and where a file's line endings or a hunk's anchoring explain git's words.
#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/active_task/checks/shown_result_check.hpp"
#include "desktop/git/git_diff_names.hpp"

namespace bv {

// Rereads each diff against the file as it stood before the patch and stops at the first hunk that
// fits, so one note at most comes back. `check_patch_as_shown` appends it to git's own words.
// `before` must come from the same `files`: each lookup below is used without a test for no match.
std::optional<std::string> unanchored_hunk_note(const std::vector<ActiveTaskPatchFileChange>& files,
                                                const PatchFilesBefore& before) {
  for (size_t i = 0; i < before.paths.size(); ++i) {
    if (!before.states[i]) continue;
    // Paths in `before` are distinct, while `files` may name one twice. The first change is taken,
    // the one that starts from the state held in `before`.
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == before.paths[i]; });
    const FileDiff diff = read_file_diff(file->unified_diff);
    if (diff.creates) continue;
    const size_t lines = count_file_lines(before.states[i]->bytes);
    for (const DiffHunk& hunk : diff.hunks) {
      // In a file of 10 lines, `old_before()` 4 and `old_count` 3 give 7, short of the end, so the
      // hunk is reported. With 7 and 3 the sum is 10: the hunk reaches the end and needs no
      // trailing context.
      if (hunk.trailing_context != 0 || hunk.old_before() + hunk.old_count >= lines) continue;
      return fmt("patch diff for {} has its hunk {} without trailing context away from the end of the file, and "
                 "git anchors such a hunk at the end of the file",
                 echoed(file->path), quoted_text(truncate_chars(diff.lines[hunk.at].text, 80)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> line_ending_note(const std::vector<ActiveTaskPatchFileChange>& files,
                                            const PatchFilesBefore& before, std::string_view git_text) {
  for (size_t i = 0; i < before.paths.size(); ++i) {
    const std::optional<FileState>& current = before.states[i];
    // One CRLF anywhere puts a file in this pass. The second loop takes only files without any, so
    // no file is tried both ways.
    if (!current || current->bytes.find("\r\n") == std::string::npos) continue;
    if (git_text.find(before.paths[i]) == std::string_view::npos) continue;
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == before.paths[i]; });
    const FileDiff diff = read_file_diff(file->unified_diff);
    if (diff.fault) continue;
    const auto as_it_stands = shown_result(file->path, diff, current);
    const auto through_crlf = shown_result_through_crlf(file->path, diff, current);
    // A note needs both outcomes: the diff fails on the bytes as they are and gives a result
    // through CRLF. A diff that fails either way has another cause and gets no note here.
    if (!as_it_stands && through_crlf && *through_crlf)
      return fmt("patch diff for {} has lines that end in LF where the file's lines end in CRLF, and git reads the file "
                 "as it stands: draft the diff with the file's CRLF line endings",
                 echoed(file->path));
  }
  // The other way round: a diff of CRLF lines for a file of LF lines, which only its lines read as
  // LF would match.
  for (size_t i = 0; i < before.paths.size(); ++i) {
    const std::optional<FileState>& current = before.states[i];
    if (!current || current->bytes.find("\r\n") != std::string::npos) continue;
    if (git_text.find(before.paths[i]) == std::string_view::npos) continue;
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == before.paths[i]; });
    if (file->unified_diff.find("\r\n") == std::string::npos) continue;
    const FileDiff diff = read_file_diff(file->unified_diff);
    const std::string lf_text = lf_line_endings(file->unified_diff);
    const FileDiff read_as_lf = read_file_diff(lf_text);
    if (diff.fault || read_as_lf.fault) continue;
    if (!shown_result(file->path, diff, current) && shown_result(file->path, read_as_lf, current))
      return fmt("patch diff for {} has lines that end in CRLF where the file's lines end in LF: draft the diff with "
                 "the file's LF line endings",
                 echoed(file->path));
  }
  return std::nullopt;
}

// Replays each diff with `shown_result` and hands on its error only for a layout fault. The caller
// asks this first and, given a refusal, returns it in place of git's output.
std::optional<std::string> hunk_layout_refusal(const std::vector<ActiveTaskPatchFileChange>& files,
                                               const PatchFilesBefore& before) {
  for (size_t i = 0; i < before.paths.size(); ++i) {
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == before.paths[i]; });
    const FileDiff diff = read_file_diff(file->unified_diff);
    if (diff.fault) continue;
    auto shown = shown_result(file->path, diff, before.states[i]);
    if (shown) continue;
    const std::string& text = shown.error();
    // The reasons are matched by wording, so a change to these phrases in the errors of
    // `shown_result` must be made here too. Any other error is passed over, and git's words stand.
    for (const std::string_view reason : {"that begins before the end of the hunk above it",
                                          "deletes the file, but leaves lines in it", "that reaches past the end of"})
      if (text.find(reason) != std::string::npos) return std::move(shown.error());
  }
  return std::nullopt;
}

}  // namespace bv
