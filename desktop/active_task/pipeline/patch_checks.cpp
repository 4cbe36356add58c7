/*
 * Decides whether a patch preview can be applied. Checks on the text come first: blockers,
 * repository, branch, file paths and the headers of each diff. Only then are the diffs joined into
 * one patch and given to git for a trial run that changes nothing. Failures come back as error
 * text, or are recorded as blockers on the preview, and a preview with a blocker fails the first
 * of these checks from then on.
 */
#include "desktop/active_task/pipeline/patch_checks.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_patch.hpp"

namespace bv {

namespace {

constexpr size_t kBlockerChars = 700;

// With --check git only tests the patch and leaves the files alone, nowarn turns off its
// whitespace warnings, and the final dash makes it read the patch from standard input.
const std::vector<std::string> kCheckArgs{"apply", "--check", "--whitespace=nowarn", "-"};

// Walks a text line by line (a carriage return before the line feed dropped), with a look at
// the next line.
class LineCursor {
 public:
  // Advancing at once puts the cursor on the first line, or makes done() true for an empty text.
  // The views point into the given text, which must outlive the cursor.
  explicit LineCursor(std::string_view text) : rest_(text) { advance(); }
  bool done() const { return !has_line_; }
  std::string_view line() const { return line_; }
  // Gives an empty view both at the end and before a blank line, which is enough for a caller that
  // only tests for a prefix.
  std::string_view peek() const {
    if (rest_.empty()) return {};
    return cut(rest_).first;
  }
  // Whether a line exists is decided before cutting, so a last line without a line feed is still
  // visited, while a final line feed adds no empty line: "a\nb\n" gives "a", "b" and then done.
  void advance() {
    has_line_ = !rest_.empty();
    if (!has_line_) return;
    std::tie(line_, rest_) = cut(rest_);
  }

 private:
  static std::pair<std::string_view, std::string_view> cut(std::string_view text) {
    size_t j = text.find('\n');
    std::string_view line = text.substr(0, j);
    std::string_view rest = j == std::string_view::npos ? std::string_view() : text.substr(j + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return {line, rest};
  }
  std::string_view rest_;
  std::string_view line_;
  bool has_line_ = false;
};

// Header lines git would act on beyond the one file the diff names.
bool is_unsupported_header(std::string_view line) {
  // Any of these prefixes is enough for a refusal, whatever follows on the line.
  static constexpr std::array<std::string_view, 6> kPrefixes{"rename from ", "rename to ", "copy from ",
                                                             "copy to ",     "GIT binary patch", "Binary files "};
  if (std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return line.starts_with(p); }))
    return true;
  static constexpr std::array<std::string_view, 5> kModeLines{"old mode ", "new mode ", "new file mode ",
                                                              "deleted file mode ", "index "};
  if (std::none_of(kModeLines.begin(), kModeLines.end(), [&](std::string_view p) { return line.starts_with(p); }))
    return false;
  // Mode lines are refused only for git's modes for symbolic links (120000) and submodules
  // (160000). Whole tokens are compared, so "new file mode 100644" passes and "new file mode
  // 120000" does not.
  for (std::string_view token : split_whitespace(line))
    if (token == "120000" || token == "160000") return true;
  return false;
}

// Checks the first token after the four-character marker; false when there is none.
std::expected<bool, std::string> check_marker_token(std::string_view path, std::string_view line) {
  // Cutting off four characters needs a line at least that long, which the caller ensures. Only
  // the first token is taken, so a timestamp after the path is ignored.
  auto tokens = split_whitespace(line.substr(4));
  if (tokens.empty()) return false;
  if (auto valid = validate_diff_header_path(path, tokens.front()); !valid) return std::unexpected(valid.error());
  return true;
}

// Demands at least one header that names the file, and that every header recognised here names it.
// Lines inside a hunk start with a space, plus or minus, so file content such as "rename from x"
// is not mistaken for a git header.
std::expected<void, std::string> validate_diff_headers(std::string_view path, std::string_view diff) {
  bool found_header = false;
  bool after_minus = false;  // the previous line was a "--- " header
  for (LineCursor cursor(diff); !cursor.done(); cursor.advance()) {
    std::string_view line = cursor.line();
    // Reading the flag also clears it, even for lines skipped below, so a "+++ " line counts as a
    // header only directly after its "--- " line.
    const bool was_after_minus = std::exchange(after_minus, false);
    if (line.size() < 4) continue;
    if (line.starts_with("diff --git ")) {
      // The prefix is 11 characters long. The two tokens after it are the old and the new path,
      // and both must name the file.
      auto tokens = split_whitespace(line.substr(11));
      if (tokens.size() < 2) return std::unexpected(fmt("patch diff for {} has an invalid git header", echoed(path)));
      for (size_t i = 0; i < 2; ++i)
        if (auto valid = validate_diff_header_path(path, tokens[i]); !valid) return std::unexpected(valid.error());
      found_header = true;
    } else if (is_unsupported_header(line)) {
      return std::unexpected(fmt("patch diff for {} uses an unsupported git header", echoed(path)));
    } else if (line.starts_with("--- ") && cursor.peek().starts_with("+++ ")) {
      auto checked = check_marker_token(path, line);
      if (!checked) return std::unexpected(checked.error());
      // A marker without a path is no error, but it does not count as a header either.
      found_header = found_header || *checked;
      after_minus = true;
    } else if (line.starts_with("+++ ") && was_after_minus) {
      auto checked = check_marker_token(path, line);
      if (!checked) return std::unexpected(checked.error());
      found_header = found_header || *checked;
    }
  }
  if (!found_header) return std::unexpected(fmt("patch diff for {} is missing reviewable file headers", echoed(path)));
  return {};
}


}  // namespace

// Accepts "/dev/null", which stands for the missing side of an added or deleted file. Otherwise,
// for the file "src/a.ts", "a/src/a.ts" and "b/src/a.ts" pass, while "b/src/b.ts" and a bare
// "src/a.ts" are refused.
std::expected<void, std::string> validate_diff_header_path(std::string_view path, std::string_view token) {
  if (token == "/dev/null") return {};
  if (token.size() < 2 || !(token.starts_with("a/") || token.starts_with("b/")))
    return std::unexpected(fmt("patch diff path {} must use a/ or b/ prefixes", echoed(token)));
  std::string_view rest = token.substr(2);
  if (auto valid = validate_workspace_relative_path(rest); !valid) return std::unexpected(valid.error());
  if (rest != path) return std::unexpected(fmt("patch diff path {} does not match queued file {}", echoed(rest), echoed(path)));
  return {};
}

std::expected<void, std::string> validate_patch_preview_for_apply(const ActiveTaskPatchPreview& preview) {
  if (!preview.blockers.empty())
    return std::unexpected(fmt("Patch preview still has blockers: {}", join_texts(preview.blockers, " ")));
  if (preview.files.empty()) return std::unexpected(std::string("Patch preview has no file diffs to apply."));
  // Only the success of the normalization matters here, for the repository as for the branch; the
  // normalized values are dropped.
  if (auto repository = normalized_github_repository(preview.repository_full_name); !repository)
    return std::unexpected(std::move(repository.error()));
  if (auto branch = normalized_git_branch_name(preview.branch_name, "patch branch"); !branch)
    return std::unexpected(std::move(branch.error()));
  for (const auto& file : preview.files) {
    if (auto valid = validate_workspace_relative_path(file.path); !valid) return std::unexpected(valid.error());
    std::string_view diff = trim(file.unified_diff);
    if (diff.empty()) return std::unexpected(fmt("patch diff for {} is empty", echoed(file.path)));
    if (auto headers = validate_diff_headers(file.path, diff); !headers) return std::unexpected(headers.error());
  }
  return {};
}

std::expected<std::string, std::string> combined_patch_preview_diff(const std::vector<ActiveTaskPatchFileChange>& files) {
  size_t size = 0;
  // One extra byte per file leaves room for the line feed that may be added below.
  for (const auto& file : files) size += file.unified_diff.size() + 1;
  std::string patch;
  patch.reserve(size);
  for (const auto& file : files) {
    if (trim(file.unified_diff).empty()) return std::unexpected(fmt("patch diff for {} is empty", echoed(file.path)));
    patch += file.unified_diff;
    // Without this line feed the next file's header would be glued to the last line of this diff.
    if (!patch.ends_with('\n')) patch += '\n';
  }
  return patch;
}

// An error can mean that the text checks failed, that the git command gave no output to judge, or
// that git ended with a non-zero exit code; only the last goes through the failure detail.
std::expected<void, std::string> validate_patch_preview_against_workspace(const ActiveTaskPatchPreview& preview,
                                                                          const std::filesystem::path& root) {
  if (auto valid = validate_patch_preview_for_apply(preview); !valid) return valid;
  auto patch = combined_patch_preview_diff(preview.files);
  if (!patch) return std::unexpected(std::move(patch.error()));
  auto output = run_git_apply_command(root, kCheckArgs, *patch);
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->exit_code == 0) return {};
  return std::unexpected(patch_apply_failure_detail(*output));
}

// Shortening comes before removing duplicates, so two long texts that agree after the cut leave a
// single blocker.
void add_patch_preview_blocker(ActiveTaskPatchPreview& preview, std::string_view text) {
  preview.blockers.push_back(truncate_chars(text, kBlockerChars));
  preview.blockers = dedupe_strings(std::move(preview.blockers));
}

void add_patch_preview_apply_check_blocker(ActiveTaskPatchPreview& preview, const std::filesystem::path& root) {
  // Either condition would make the validation fail by itself, and the result would be a blocker
  // that only restates it.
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
