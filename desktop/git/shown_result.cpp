/*
 * Applies a file's diff to the file's bytes at exactly the lines the hunk headers name, and holds
 * the outcome against the bytes git wrote. One template walks the hunks and hands the result piece
 * by piece to a sink, which either builds the file or consumes a view of git's bytes, so building
 * and comparing refuse the same diffs with the same words. The judging function runs the cheap
 * comparison first, then tries the file's lines read as LF, then looks for a pure line-ending
 * conversion, and last names the first difference. Positions are counts of lines before a point,
 * counted from 0, and gain 1 when a message shows them.
 */
#include "desktop/git/shown_result.hpp"

#include <algorithm>
#include <vector>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_diff_names.hpp"

namespace bv {

namespace {

// The cut is made before quoting, so escapes and quote marks can make the text in a message longer
// than this.
constexpr size_t kShownQuoteChars = 80;

std::string quote_shown_line(std::string_view text) { return quoted_text(truncate_chars(text, kShownQuoteChars)); }

// The bytes of the first `count` lines of `text`, each with its line feed.
size_t length_of_lines(std::string_view text, size_t count) {
  // Stops at the end of the text when it holds fewer lines than asked, and a last line without a
  // line feed counts as one: "a\nb" with a count of 2 gives 3.
  size_t length = 0;
  for (; count > 0 && length < text.size(); --count) {
    const size_t end = text.find('\n', length);
    length = end == std::string_view::npos ? text.size() : end + 1;
  }
  return length;
}

// Where the shown result goes, piece by piece: into the bytes of the file it builds, or held
// against the bytes git wrote.
struct ShownBuild {
  std::string out;
  void add(std::string_view piece) { out += piece; }
};
struct ShownMatch {
  std::string_view rest;  // git's bytes not yet matched
  bool same = true;
  // Once a piece fails to match, `same` stays false and `rest` is no longer cut. Later pieces are
  // still accepted, so the walk over the diff runs to its end and can still report a refusal.
  void add(std::string_view piece) {
    same = same && rest.starts_with(piece);
    if (same) rest.remove_prefix(piece.size());
  }
  // The pieces may all match while git wrote more after them, so leftover bytes count as a
  // difference too.
  bool whole() const { return same && rest.empty(); }
};

std::string hunk_refusal(std::string_view path, const DiffHunk& hunk, std::string_view what) {
  return fmt("patch diff for {} has a hunk at line {} {}", echoed(path), hunk.diff_line(), what);
}

// Refusals of the diff's hunks that need no file: a marker that would join two lines.
std::expected<void, std::string> check_markers(std::string_view path, const FileDiff& diff) {
  for (const DiffHunk& hunk : diff.hunks) {
    // Zero stands for no such marker; another value is the marker's line in the diff, which the
    // message prints.
    if (hunk.misplaced_marker != 0)
      return std::unexpected(fmt("patch diff for {} has a no-newline marker at line {} that does not follow the "
                                 "last line of its side",
                                 echoed(path), hunk.misplaced_marker));
  }
  return {};
}

// The diff applied to `current`, its result's bytes given to `sink`: the mode of the result,
// none when the diff deletes the file.
template <typename Sink>
std::expected<std::optional<std::uint32_t>, std::string> apply_shown(std::string_view path, const FileDiff& diff,
                                                                     const std::optional<FileState>& current,
                                                                     Sink& sink) {
  BV_TRY(check_markers(path, diff));
  if (diff.creates && current)
    return std::unexpected(fmt("patch diff for {} creates the file, but it already exists", echoed(path)));
  if (!diff.creates && !current)
    return std::unexpected(fmt("patch diff for {} changes the file, but it does not exist", echoed(path)));
  // A view into `current`, as are the pieces cut from it below; nothing is copied before the sink
  // takes it. A missing file reads as empty, so a creating diff runs through the same loop.
  const std::string_view before = current ? std::string_view(current->bytes) : std::string_view();
  const size_t lines = count_file_lines(before);
  std::string_view rest = before;  // the file from its line `copied` on
  bool wrote = false;
  // Empty pieces are dropped so that `wrote` means at least one byte remains in the result, which
  // is what the deletion check at the end asks.
  auto add = [&](std::string_view piece) {
    if (piece.empty()) return;
    sink.add(piece);
    wrote = true;
  };
  std::uint32_t copied = 0;  // old lines used so far
  // New lines minus old lines over the hunks above, signed because hunks may shrink the file.
  std::int64_t delta = 0;
  for (size_t h = 0; h < diff.hunks.size(); ++h) {
    const DiffHunk& hunk = diff.hunks[h];
    if (hunk.old_count > 0 && hunk.old_start == 0)
      return std::unexpected(hunk_refusal(path, hunk, "whose context and removed lines do not match the file at its line 0"));
    const std::uint32_t at = hunk.old_before();
    // Equality is allowed, so a hunk may begin right where the one above ends. The check also
    // keeps `at - copied` below from wrapping around.
    if (at < copied) return std::unexpected(hunk_refusal(path, hunk, "that begins before the end of the hunk above it"));
    // Summed in 64 bits, since two large header numbers could wrap in 32 and pass. After this
    // check the plain sums further down are bounded by the file's line count.
    if (static_cast<std::uint64_t>(at) + hunk.old_count > lines)
      return std::unexpected(hunk_refusal(path, hunk, fmt("that reaches past the end of the file ({} lines)", lines)));
    // Without this, the first added line would be glued to the file's last one: "a" followed by an
    // added "b" would give "ab".
    if (hunk.old_count == 0 && hunk.new_count > 0 && at == lines && !before.empty() && !before.ends_with('\n'))
      return std::unexpected(hunk_refusal(
          path, hunk,
          fmt("that adds lines after line {} of the file, which has no line feed; the hunk must carry that line, "
              "with its no-newline marker",
              lines)));
    // The untouched lines between the hunk above and this one. `old_lines` then starts at the
    // hunk's first old line, and each line taken moves it on, so after the loop it stands just
    // behind the hunk.
    const std::string_view kept = rest.substr(0, length_of_lines(rest, at - copied));
    std::string_view old_lines = rest.substr(kept.size());
    HunkLines preimage(diff, hunk);
    for (std::uint32_t k = 0; k < hunk.old_count; ++k) {
      const FileLine file_line = take_file_line(old_lines);
      const auto line = preimage.next('-');
      // A diff that yields fewer old lines than its header counts is refused here as well, not
      // only a line that differs.
      if (!line || !same_line(file_line, *line))
        return std::unexpected(
            hunk_refusal(path, hunk, fmt("whose context and removed lines do not match the file at its line {}", at + k + 1)));
    }
    // If the hunks above added two lines net, a hunk with 10 old lines before it must have 12 new
    // lines before it. This catches a header whose two sides disagree even though its old lines
    // match.
    const std::int64_t expected_new = static_cast<std::int64_t>(at) + delta;
    if (static_cast<std::int64_t>(hunk.new_before()) != expected_new) {
      // A side with no lines names the line before it, so 1 is added only when the hunk has new
      // lines.
      const std::int64_t shown_at = expected_new + (hunk.new_count == 0 ? 0 : 1);
      return std::unexpected(hunk_refusal(
          path, hunk, fmt("whose new side begins at line {}, where its old side puts it at line {}", hunk.new_start, shown_at)));
    }
    // A line without a line feed can only be the file's last; with another hunk or untouched lines
    // behind it, the next text would run into it.
    if (hunk.new_side_marker != 0 && (h + 1 != diff.hunks.size() || at + hunk.old_count != lines))
      return std::unexpected(fmt("patch diff for {} has a no-newline marker at line {} in a hunk that does not end "
                                 "the file",
                                 echoed(path), hunk.new_side_marker));
    // Output for a hunk starts only after all its checks pass. A later hunk may still be refused,
    // leaving the sink partly fed, so a caller must drop the sink's contents on an error.
    add(kept);
    HunkLines postimage(diff, hunk);
    while (const auto line = postimage.next('+')) {
      add(line->text);
      // The line feed is added apart from the text, because a line followed by a no-newline marker
      // has none.
      if (line->breaks) add("\n");
    }
    rest = old_lines;
    copied = at + hunk.old_count;
    // The cast comes first so that the subtraction is signed: 2 new lines for 5 old ones gives -3,
    // not a huge unsigned number.
    delta += static_cast<std::int64_t>(hunk.new_count) - hunk.old_count;
  }
  add(rest);
  if (diff.deletes) {
    // A deleting diff has to remove every line through its hunks; an empty file passes with no
    // hunks at all.
    if (wrote) return std::unexpected(fmt("patch diff for {} deletes the file, but leaves lines in it", echoed(path)));
    return std::nullopt;
  }
  return diff.new_mode.value_or(current ? current->mode : kRegularFileMode);
}

// Where `needle` stands in `hay` nearest to `near` (0-based), looking back first; none when nowhere.
std::optional<size_t> nearest_block(const std::vector<FileLine>& hay, const std::vector<HunkLine>& needle, size_t near) {
  // An empty block would match everywhere and say nothing, and a block longer than the text would
  // make the subtraction for `last` wrap.
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  auto matches = [&](size_t at) {
    for (size_t k = 0; k < needle.size(); ++k)
      if (!same_line(hay[at + k], needle[k])) return false;
    return true;
  };
  const size_t last = hay.size() - needle.size();
  // Widens one line at a time on both sides: from 10 it tries 10, 9, 11, 8, 12, so of two equally
  // distant places the earlier wins. The bounds on `last` keep `matches` from reading past the
  // end, also when `near` itself lies beyond it.
  for (size_t distance = 0; distance <= hay.size(); ++distance) {
    if (distance <= near && near - distance <= last && matches(near - distance)) return near - distance;
    if (near + distance <= last && matches(near + distance)) return near + distance;
  }
  return std::nullopt;
}

// Digits are put in front from the lowest up: 33188 becomes "100644". The loop runs at least once,
// so 0 gives "0".
std::string octal_text(std::uint32_t mode) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + (mode & 7u)));
    mode >>= 3;
  } while (mode != 0);
  return out;
}

std::string quote_file_line(const std::vector<FileLine>& lines, size_t at) {
  // An index at or past the end means this text ran out before the other one did.
  return at < lines.size() ? quote_shown_line(lines[at].text) : std::string("nothing");
}

// The line endings of a text, as a message names them.
std::string_view line_endings_of(std::string_view bytes) {
  // Only line feeds are counted, so a last line without one has no say, and a text with none at
  // all is reported as LF.
  bool crlf = false, lf = false;
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
    (at > 0 && bytes[at - 1] == '\r' ? crlf : lf) = true;
  if (crlf && lf) return "both CRLF and LF line endings";
  return crlf ? "CRLF line endings" : "LF line endings";
}

// When git's bytes are a shown result with its line endings converted: the refusal that says so.
// `read_as_lf`: the result was shown from the file's lines read as LF, so that git's bytes equal to
// it are the file's CRLF line endings written as LF.
std::optional<std::string> converted_line_endings(std::string_view path, const std::optional<FileState>& current,
                                                  const std::optional<FileState>& shown, const FileState& written,
                                                  bool read_as_lf = false) {
  if (!shown) return std::nullopt;
  std::string_view to;
  // Equal bytes usually mean nothing was converted. They do count when the result came from the LF
  // reading of a file that holds CRLF: git then dropped carriage returns that the file has.
  if (shown->bytes == written.bytes) {
    if (!read_as_lf || !current || current->bytes.find("\r\n") == std::string::npos) return std::nullopt;
    // CRLF is tried before LF. A shown "a\n" against a written "a\r\n" gives CRLF, the reverse
    // gives LF; bytes that differ in anything else fit neither, and the caller describes the
    // difference itself.
    to = "LF";
  } else if (crlf_line_endings(shown->bytes) == written.bytes) {
    to = "CRLF";
  } else if (lf_line_endings(shown->bytes) == written.bytes) {
    to = "LF";
  } else {
    return std::nullopt;
  }
  const std::string why =
      "git converts this file's line endings (core.autocrlf, core.eol or the text and eol attributes), which the "
      "diff does not show";
  // The diff turns every CRLF line ending into LF, and git writes them back as CRLF.
  if (current && to == "CRLF" && line_endings_of(current->bytes) == "CRLF line endings" &&
      shown->bytes.find('\n') != std::string::npos && shown->bytes.find("\r\n") == std::string::npos)
    return fmt("patch diff for {} removes the carriage return of every line, but git writes this file with CRLF "
               "line endings (core.autocrlf, core.eol or the text and eol attributes), so the file would not change "
               "as shown",
               echoed(path));
  if (!current)
    return fmt("patch diff for {} would be written by git with {} line endings on every line, where the diff gives "
               "the file {}: {}. Draft the file with {} line endings",
               echoed(path), to, line_endings_of(shown->bytes), why, to);
  return fmt("patch diff for {} would be written by git with {} line endings on every line, where the file has {}: "
             "{}. Check the file out again with the line endings git writes (delete it, then run git checkout -- {}) "
             "and draft the patch again",
             echoed(path), to, line_endings_of(current->bytes), why, echoed(path));
}

// Needs `current` to be present, since the mode is taken from it unchecked. Turning CRLF into LF
// keeps the number of lines, so the hunks' line numbers still hold for `bytes`.
std::expected<std::optional<FileState>, std::string> shown_from_bytes(std::string_view path, const FileDiff& diff,
                                                                     const std::optional<FileState>& current,
                                                                     std::string_view bytes) {
  return shown_result(path, diff, FileState{std::string(bytes), current->mode});
}

}  // namespace

std::expected<std::optional<FileState>, std::string> shown_result(std::string_view path, const FileDiff& diff,
                                                                 const std::optional<FileState>& current) {
  ShownBuild build;
  build.out.reserve(current ? current->bytes.size() : 0);
  // A refusal returns from here, so a partly built file is not handed out.
  const auto mode = BV_TRY(apply_shown(path, diff, current, build));
  if (!mode) return std::nullopt;
  return FileState{std::move(build.out), *mode};
}

std::optional<std::expected<std::optional<FileState>, std::string>> shown_result_through_crlf(
    std::string_view path, const FileDiff& diff, const std::optional<FileState>& current) {
  std::expected<std::optional<FileState>, std::string> shown;
  if (current) {
    const std::string read = lf_line_endings(current->bytes);
    // Only a file that survives the round trip qualifies. "a\r\nb\n" comes back as "a\r\nb\r\n"
    // and "a\r\r\n" as "a\r\n", so both give none.
    if (crlf_line_endings(read) != current->bytes) return std::nullopt;
    shown = shown_from_bytes(path, diff, current, read);
  } else {
    shown = shown_result(path, diff, current);
  }
  // Refusals and deletions pass through unchanged. Lines the diff adds with LF become CRLF here
  // along with the file's own.
  if (shown && *shown) (*shown)->bytes = crlf_line_endings((*shown)->bytes);
  return shown;
}

std::expected<bool, std::string> shown_result_matches(std::string_view path, const FileDiff& diff,
                                                      const std::optional<FileState>& current,
                                                      const std::optional<FileState>& written) {
  // A view of git's bytes, empty when git leaves no file; the presence of `written` is tested
  // separately, so an empty file and no file are not confused.
  ShownMatch match{.rest = written ? std::string_view(written->bytes) : std::string_view()};
  const auto mode = BV_TRY(apply_shown(path, diff, current, match));
  // A deletion matches only when git leaves no file. Below, the mode must agree as well as every
  // byte.
  if (!mode) return !written;
  return written && written->mode == *mode && match.whole();
}

std::optional<std::string> shown_result_difference(std::string_view path, const FileDiff& diff,
                                                   const std::optional<FileState>& shown,
                                                   const std::optional<FileState>& written) {
  if (shown == written) return std::nullopt;
  if (!shown) return fmt("patch diff for {} shows the file deleted, but git would keep it", echoed(path));
  if (!written) return fmt("patch diff for {} shows the file in place, but git would delete it", echoed(path));
  // The states are unequal and both files exist, so with equal bytes the mode is all that can
  // differ.
  if (shown->bytes == written->bytes)
    return fmt("patch diff for {} shows the file with mode {}, but git would write mode {}", echoed(path),
               octal_text(shown->mode), octal_text(written->mode));
  const std::vector<FileLine> mine = file_lines(shown->bytes);
  const std::vector<FileLine> gits = file_lines(written->bytes);
  // Counts the equal leading lines, which makes it the 0-based index of the first difference. When
  // one text is the beginning of the other, it equals the shorter one's line count.
  size_t first = 0;
  while (first < mine.size() && first < gits.size() && mine[first] == gits[first]) ++first;
  // The first hunk whose new lines reach the first line that differs.
  const DiffHunk* hunk = nullptr;
  for (const DiffHunk& candidate : diff.hunks) {
    hunk = &candidate;
    if (candidate.new_before() + candidate.new_count >= first + 1) break;
  }
  const auto header = [&](const DiffHunk& h) { return quote_shown_line(diff.lines[h.at].text); };
  if (hunk) {
    const size_t shown_at = hunk->new_before();
    std::vector<HunkLine> postimage;
    HunkLines lines(diff, *hunk);
    while (const auto line = lines.next('+')) postimage.push_back(*line);
    // Looks for the hunk's whole new side elsewhere in git's result, which tells a moved hunk from
    // altered lines. A block found at its shown place, or not found, falls through to the messages
    // that quote the differing line.
    if (auto found = nearest_block(gits, postimage, shown_at); found && *found != shown_at) {
      std::string text = fmt("patch diff for {} would have its hunk {} written by git at line {}, not at line {} as "
                             "shown",
                             echoed(path), header(*hunk), *found + 1, shown_at + 1);
      if (hunk->trailing_context == 0) text += "; git anchors a hunk without trailing context at the end of the file";
      return text;
    }
  }
  const std::string git_line = quote_file_line(gits, first);
  const std::string shown_line = quote_file_line(mine, first);
  if (!hunk)
    return fmt("patch diff for {} would be written by git otherwise than shown: line {} of the file would read {}, "
               "not {}",
               echoed(path), first + 1, git_line, shown_line);
  return fmt("patch diff for {} would have its hunk {} written by git otherwise than shown: line {} of the file would "
             "read {}, not {}",
             echoed(path), header(*hunk), first + 1, git_line, shown_line);
}

std::expected<void, ShownRefusal> judge_written_result(std::string_view path, const FileDiff& diff,
                                                       const std::optional<FileState>& current,
                                                       const std::optional<FileState>& written) {
  using Kind = ShownRefusal::Kind;
  // The usual outcome is decided here without building the file. Both a mismatch and a refusal go
  // on, because a diff written with LF lines may fit a CRLF file only in its LF reading.
  const auto matches = shown_result_matches(path, diff, current, written);
  if (matches && *matches) return {};
  // As git reads a file whose line endings it converts: its lines read as LF (`read_lf`), written
  // back as CRLF, when that gives the file back byte for byte.
  // The reading is made where it is held (no file: an empty one, never looked at).
  const std::string lf = current ? lf_line_endings(current->bytes) : std::string();
  // False for a file with mixed line endings, whose original bytes conversion cannot restore; the
  // LF reading then cannot make the result acceptable.
  const bool comes_back = !current || crlf_line_endings(lf) == current->bytes;
  const std::expected<std::optional<FileState>, std::string> read_lf =
      current ? shown_from_bytes(path, diff, current, lf) : std::optional<FileState>();
  // Takes its argument by value, so the LF results stay as they are for the comparisons and
  // messages further down.
  const auto through_crlf = [](std::optional<FileState> state) {
    if (state) state->bytes = crlf_line_endings(state->bytes);
    return state;
  };
  // Null when there is no file or the LF reading is refused. It points into `read_lf`, and may
  // point to an empty state, which is a deletion.
  const std::optional<FileState>* lf_shown = current && read_lf ? &*read_lf : nullptr;
  if (comes_back && lf_shown && through_crlf(*lf_shown) == written) return {};
  // An earlier refusal is reused, since applying the same diff to the same file would give it
  // again.
  std::expected<std::optional<FileState>, std::string> shown =
      matches ? shown_result(path, diff, current) : std::unexpected(matches.error());
  // A created file has no old line endings to compare, so git writing the diff's lines with CRLF
  // is accepted.
  if (!current && shown && through_crlf(*shown) == written) return {};
  if (written) {
    // git wrote a shown result with every line ending converted.
    std::optional<std::string> converted;
    // The file's bytes as they stand are tried first; the LF reading speaks only when the diff
    // does not fit those bytes.
    if (shown) converted = converted_line_endings(path, current, *shown, *written);
    if (!converted && lf_shown && !shown)
      converted = converted_line_endings(path, current, *lf_shown, *written, comes_back);
    if (converted) return std::unexpected(ShownRefusal{Kind::difference, std::move(*converted)});
  }
  // The difference, told in the lines as git read them: through CRLF when the file's lines were
  // only read so, or when git wrote CRLF lines where the file as it stands would show others.
  std::optional<FileState> told_shown, told_written = written;
  // Both sides are put in LF here, so the difference named is one of content and not a carriage
  // return on every line. That takes a written file whose line feeds all follow a carriage return,
  // with at least one present.
  if (comes_back && lf_shown && written && crlf_line_endings(lf_line_endings(written->bytes)) == written->bytes &&
      written->bytes.find("\r\n") != std::string::npos && (!shown || through_crlf(*lf_shown) != *shown)) {
    told_shown = *lf_shown;
    told_written->bytes = lf_line_endings(written->bytes);
  } else if (shown) {
    told_shown = *shown;
  } else {
    // The diff fits neither way of telling it, so its own refusal is the answer.
    return std::unexpected(ShownRefusal{Kind::diff, std::move(shown.error())});
  }
  auto difference = shown_result_difference(path, diff, told_shown, told_written);
  if (!difference) {
    // The compare found a difference that naming it cannot find: the two readings disagree.
    return std::unexpected(ShownRefusal{
        Kind::difference, fmt("patch diff for {} would be written by git otherwise than shown", quote_git_name(path))});
  }
  // The message alone does not tell its kind, so the same test on bytes is made here; a caller can
  // then treat a mode refusal separately.
  const bool mode_only = told_shown && told_written && told_shown->bytes == told_written->bytes;
  return std::unexpected(ShownRefusal{mode_only ? Kind::mode : Kind::difference, std::move(*difference)});
}

std::string file_mode_note() {
  // Begins with a semicolon because it is appended to the text of a refusal.
  return "; core.filemode is false in this repository, so git reads the file's mode as 100644 unless the diff names a "
         "new mode";
}

std::string lf_line_endings(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Drops only the carriage return directly before a line feed: "a\r\r\n" becomes "a\r\n", and a
    // lone one stays.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

std::string crlf_line_endings(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Looks back in the input, not in `out`, and leaves an existing CRLF alone, so a second pass
    // changes nothing: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}

}  // namespace bv
