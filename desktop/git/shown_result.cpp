#include "desktop/git/shown_result.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_diff_lines.hpp"

namespace bv {

namespace {

constexpr size_t kShownQuoteChars = 80;

std::string quote_shown_line(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return fmt("\"{}\"", truncate_chars(text, kShownQuoteChars));
}

std::optional<std::uint32_t> named_mode(std::string_view text) {
  auto words = split_whitespace(text);
  if (words.empty() || words[0].empty() || words[0].size() > 11) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : words[0]) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// "a[,b]" from the start of `text`, which moves past it.
bool take_shown_range(std::string_view& text, std::uint32_t& start, std::uint32_t& count) {
  auto number = [&](std::uint32_t& out) {
    size_t i = 0;
    out = 0;
    for (; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
      out = out * 10 + static_cast<std::uint32_t>(text[i] - '0');
    text.remove_prefix(i);
    return i > 0;
  };
  if (!number(start)) return false;
  count = 1;
  if (text.starts_with(',')) {
    text.remove_prefix(1);
    if (!number(count)) return false;
  }
  return true;
}

bool read_shown_hunk_header(std::string_view line, ShownHunk& hunk) {
  if (!line.starts_with("@@ -")) return false;
  line.remove_prefix(4);
  if (!take_shown_range(line, hunk.old_start, hunk.old_count) || !line.starts_with(" +")) return false;
  line.remove_prefix(2);
  return take_shown_range(line, hunk.new_start, hunk.new_count);
}

bool names_no_file(std::string_view rest) {
  if (!rest.starts_with("/dev/null")) return false;
  rest.remove_prefix(9);
  return rest.empty() || rest.front() == '\t' || rest.front() == ' ' || rest.front() == '\r';
}

// What a hunk's lines tell as they are read, one after another: the side of the last counted line
// and the first no-newline marker on each side, so that a counted line of a side that a marker
// has ended is refused at that marker.
struct ShownHunkReading {
  bool any = false;
  char last_kind = ' ';
  size_t old_side_marker = 0, new_side_marker = 0;  // the first on each side, 0 when none
  size_t last_new_side_marker = 0;
  size_t misplaced_marker = 0;  // the first marker that a later line of its side follows

  void take_line(char kind) {
    auto refuse = [&](size_t marker) {
      if (marker != 0 && (misplaced_marker == 0 || marker < misplaced_marker)) misplaced_marker = marker;
    };
    if (kind != '+') refuse(old_side_marker);
    if (kind != '-') refuse(new_side_marker);
    any = true;
    last_kind = kind;
  }
  void take_marker(size_t diff_line) {
    if (!any) return;
    if (last_kind != '+' && old_side_marker == 0) old_side_marker = diff_line;
    if (last_kind != '-') {
      if (new_side_marker == 0) new_side_marker = diff_line;
      last_new_side_marker = diff_line;
    }
  }
};

std::expected<void, std::string> fill_shown_hunk(std::string_view path, ShownHunk& hunk,
                                                 const ShownHunkReading& reading) {
  if (reading.misplaced_marker != 0)
    return std::unexpected(fmt("patch diff for {} has a no-newline marker at line {} that does not follow the "
                               "last line of its side",
                               echoed(path), reading.misplaced_marker));
  hunk.new_side_marker = reading.last_new_side_marker;
  hunk.trailing_context = reading.any && reading.last_kind == ' ';
  return {};
}

}  // namespace

std::vector<std::string_view> lines_with_breaks(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

std::size_t count_lines(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    const size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return count;
}

std::optional<ShownLine> take_shown_line(std::string_view& body, char side) {
  while (!body.empty()) {
    const size_t end = body.find('\n');
    const std::string_view raw = body.substr(0, end);  // a carriage return kept
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    // A line of a carriage return alone reads as an empty context line, as `read_diff_lines` reads it.
    const char kind = raw.empty() || raw == "\r" ? ' ' : raw.front();
    ShownLine line{.kind = kind, .text = raw.empty() ? raw : raw.substr(1), .breaks = true};
    if (body.starts_with('\\')) {
      line.breaks = false;
      const size_t marker_end = body.find('\n');
      body = marker_end == std::string_view::npos ? std::string_view() : body.substr(marker_end + 1);
    }
    if (kind != (side == '-' ? '+' : '-')) return line;
  }
  return std::nullopt;
}

std::expected<std::vector<ShownSection>, std::string> read_shown_sections(std::string_view path,
                                                                          std::string_view diff) {
  const std::vector<DiffLine> parts = read_diff_lines(diff);
  // Where line i ends in the diff, its line feed included: where the next one begins.
  auto end_of = [&](size_t i) {
    return i + 1 < parts.size() ? static_cast<size_t>(parts[i + 1].text.data() - diff.data()) : diff.size();
  };
  std::vector<ShownSection> sections(1);
  bool git_header = false, names = false;
  ShownHunkReading reading;
  auto close_hunk = [&]() -> std::expected<void, std::string> {
    if (sections.back().hunks.empty()) return {};
    auto filled = fill_shown_hunk(path, sections.back().hunks.back(), reading);
    reading = {};
    return filled;
  };
  auto next_section = [&](bool needed) {
    if (needed) sections.emplace_back();
    git_header = names = false;
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view line = parts[i].text;
    ShownSection& section = sections.back();
    switch (parts[i].part) {
      case DiffLinePart::header:
        if (line.starts_with("diff --git ")) {
          if (auto closed = close_hunk(); !closed) return std::unexpected(closed.error());
          next_section(git_header || names || !sections.back().hunks.empty());
          git_header = true;
        } else if (line.starts_with("new file mode ")) {
          section.creates = true;
          section.new_mode = named_mode(line.substr(14));
        } else if (line.starts_with("deleted file mode ")) {
          section.deletes = true;
        } else if (line.starts_with("new mode ")) {
          section.new_mode = named_mode(line.substr(9));
        } else if (line.starts_with("index ") && !section.new_mode) {
          auto words = split_whitespace(line.substr(6));
          if (words.size() >= 2) section.new_mode = named_mode(words[1]);
        }
        break;
      case DiffLinePart::names:
        if (line.starts_with("--- ")) {
          if (auto closed = close_hunk(); !closed) return std::unexpected(closed.error());
          if (names || !sections.back().hunks.empty()) next_section(true);
          names = true;
          if (names_no_file(line.substr(4))) sections.back().creates = true;
        } else if (names_no_file(line.substr(4))) {
          section.deletes = true;
        }
        break;
      case DiffLinePart::hunk_header: {
        if (auto closed = close_hunk(); !closed) return std::unexpected(closed.error());
        ShownHunk hunk{.diff_line = i + 1, .header = std::string(line), .body = diff.substr(end_of(i), 0)};
        read_shown_hunk_header(line, hunk);
        section.hunks.push_back(std::move(hunk));
        break;
      }
      case DiffLinePart::hunk: {
        if (line.starts_with('\\')) reading.take_marker(i + 1);
        else reading.take_line(line.empty() ? ' ' : line.front());
        if (!section.hunks.empty()) {
          std::string_view& body = section.hunks.back().body;
          const size_t from = static_cast<size_t>(body.data() - diff.data());
          body = diff.substr(from, end_of(i) - from);
        }
        break;
      }
      default: break;
    }
  }
  if (auto closed = close_hunk(); !closed) return std::unexpected(closed.error());
  return sections;
}

namespace {

// The first line of `text` with its line feed, `text` moved past it.
std::string_view take_file_line(std::string_view& text) {
  const size_t end = text.find('\n');
  const size_t length = end == std::string_view::npos ? text.size() : end + 1;
  const std::string_view line = text.substr(0, length);
  text.remove_prefix(length);
  return line;
}

// The bytes of the first `count` lines of `text`, each with its line feed.
size_t length_of_lines(std::string_view text, size_t count) {
  size_t length = 0;
  for (; count > 0 && length < text.size(); --count) {
    const size_t end = text.find('\n', length);
    length = end == std::string_view::npos ? text.size() : end + 1;
  }
  return length;
}

// Whether a line of the file (with its line feed) is the hunk's line.
bool same_line(std::string_view file_line, const ShownLine& line) {
  if (file_line.size() != line.text.size() + (line.breaks ? 1 : 0)) return false;
  return file_line.starts_with(line.text) && (!line.breaks || file_line.back() == '\n');
}

// Where the shown result of a section goes, piece by piece: into the bytes of the file it builds,
// or held against the bytes git wrote.
struct ShownBuild {
  std::string out;
  void add(std::string_view piece) { out += piece; }
};
struct ShownMatch {
  std::string_view rest;  // git's bytes not yet matched
  bool same = true;
  void add(std::string_view piece) {
    same = same && rest.starts_with(piece);
    if (same) rest.remove_prefix(piece.size());
  }
  bool whole() const { return same && rest.empty(); }
};

// The section applied to `current`, its result's bytes given to `sink`: the mode of the result,
// none when the section deletes the file.
template <typename Sink>
std::expected<std::optional<std::uint32_t>, std::string> apply_shown_section(std::string_view path,
                                                                             const ShownSection& section,
                                                                             const std::optional<FileState>& current,
                                                                             Sink& sink) {
  if (section.creates && current) return std::unexpected(fmt("patch diff for {} creates the file, but it already exists", echoed(path)));
  if (!section.creates && !current)
    return std::unexpected(fmt("patch diff for {} changes the file, but it does not exist", echoed(path)));
  const std::string_view before = current ? std::string_view(current->bytes) : std::string_view();
  const size_t lines = count_lines(before);
  std::string_view rest = before;  // the file from its line `copied` on
  bool wrote = false;
  auto add = [&](std::string_view piece) {
    if (piece.empty()) return;
    sink.add(piece);
    wrote = true;
  };
  std::uint32_t copied = 0;  // old lines used so far
  std::int64_t delta = 0;
  for (size_t h = 0; h < section.hunks.size(); ++h) {
    const ShownHunk& hunk = section.hunks[h];
    if (hunk.old_count > 0 && hunk.old_start == 0)
      return std::unexpected(fmt("patch diff for {} has a hunk at line {} whose context and removed lines do not "
                                 "match the file at its line 0",
                                 echoed(path), hunk.diff_line));
    const std::uint32_t at = hunk.old_before();
    if (at < copied)
      return std::unexpected(fmt("patch diff for {} has a hunk at line {} that begins before the end of the hunk "
                                 "above it",
                                 echoed(path), hunk.diff_line));
    if (static_cast<std::uint64_t>(at) + hunk.old_count > lines)
      return std::unexpected(fmt("patch diff for {} has a hunk at line {} that reaches past the end of the file ({} "
                                 "lines)",
                                 echoed(path), hunk.diff_line, lines));
    const std::string_view kept = rest.substr(0, length_of_lines(rest, at - copied));
    std::string_view old_lines = rest.substr(kept.size());
    std::string_view preimage = hunk.body;
    for (std::uint32_t k = 0; k < hunk.old_count; ++k) {
      const std::string_view file_line = take_file_line(old_lines);
      const auto line = take_shown_line(preimage, '-');
      if (!line || !same_line(file_line, *line))
        return std::unexpected(fmt("patch diff for {} has a hunk at line {} whose context and removed lines do not "
                                   "match the file at its line {}",
                                   echoed(path), hunk.diff_line, at + k + 1));
    }
    const std::int64_t expected_new = static_cast<std::int64_t>(at) + delta;
    if (static_cast<std::int64_t>(hunk.new_before()) != expected_new) {
      const std::int64_t shown_at = expected_new + (hunk.new_count == 0 ? 0 : 1);
      return std::unexpected(fmt("patch diff for {} has a hunk at line {} whose new side begins at line {}, where its "
                                 "old side puts it at line {}",
                                 echoed(path), hunk.diff_line, hunk.new_start, shown_at));
    }
    if (hunk.new_side_marker != 0 && (h + 1 != section.hunks.size() || at + hunk.old_count != lines))
      return std::unexpected(fmt("patch diff for {} has a no-newline marker at line {} in a hunk that does not end "
                                 "the file",
                                 echoed(path), hunk.new_side_marker));
    add(kept);
    std::string_view postimage = hunk.body;
    while (const auto line = take_shown_line(postimage, '+')) {
      add(line->text);
      if (line->breaks) add("\n");
    }
    rest = old_lines;
    copied = at + hunk.old_count;
    delta += static_cast<std::int64_t>(hunk.new_count) - hunk.old_count;
  }
  add(rest);
  if (section.deletes) {
    if (wrote) return std::unexpected(fmt("patch diff for {} deletes the file, but leaves lines in it", echoed(path)));
    return std::nullopt;
  }
  return section.new_mode.value_or(current ? current->mode : kRegularFileMode);
}

// The section applied to `current`, its result built.
std::expected<std::optional<FileState>, std::string> build_shown_section(std::string_view path,
                                                                         const ShownSection& section,
                                                                         const std::optional<FileState>& current) {
  ShownBuild build;
  build.out.reserve(current ? current->bytes.size() : 0);
  const auto mode = BV_TRY(apply_shown_section(path, section, current, build));
  if (!mode) return std::nullopt;
  return FileState{std::move(build.out), *mode};
}

}  // namespace

std::expected<std::optional<FileState>, std::string> shown_result(std::string_view path, std::string_view diff,
                                                                 const std::optional<FileState>& current) {
  const auto sections = BV_TRY(read_shown_sections(path, diff));
  std::optional<FileState> built;
  const std::optional<FileState>* state = &current;
  for (const ShownSection& section : sections) {
    built = BV_TRY(build_shown_section(path, section, *state));
    state = &built;
  }
  if (state == &current) return current;
  return built;
}

std::expected<bool, std::string> shown_result_matches(std::string_view path, std::string_view diff,
                                                      const std::optional<FileState>& current,
                                                      const std::optional<FileState>& written) {
  const auto sections = BV_TRY(read_shown_sections(path, diff));
  // Every section but the last is built: the next one stands on its result.
  std::optional<FileState> built;
  const std::optional<FileState>* state = &current;
  for (size_t s = 0; s + 1 < sections.size(); ++s) {
    built = BV_TRY(build_shown_section(path, sections[s], *state));
    state = &built;
  }
  ShownMatch match{.rest = written ? std::string_view(written->bytes) : std::string_view()};
  const auto mode = BV_TRY(apply_shown_section(path, sections.back(), *state, match));
  if (!mode) return !written;
  return written && written->mode == *mode && match.whole();
}

namespace {

// Where `needle` stands in `hay` nearest to `near` (0-based), looking back first; none when nowhere.
std::optional<size_t> nearest_block(const std::vector<std::string_view>& hay, const std::vector<ShownLine>& needle,
                                    size_t near) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  auto matches = [&](size_t at) {
    for (size_t k = 0; k < needle.size(); ++k)
      if (!same_line(hay[at + k], needle[k])) return false;
    return true;
  };
  const size_t last = hay.size() - needle.size();
  for (size_t distance = 0; distance <= hay.size(); ++distance) {
    if (distance <= near && near - distance <= last && matches(near - distance)) return near - distance;
    if (near + distance <= last && matches(near + distance)) return near + distance;
  }
  return std::nullopt;
}

std::string octal_text(std::uint32_t mode) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + (mode & 7u)));
    mode >>= 3;
  } while (mode != 0);
  return out;
}

}  // namespace

std::optional<std::string> shown_result_difference(std::string_view path, const std::vector<ShownSection>& sections,
                                                   const std::optional<FileState>& shown,
                                                   const std::optional<FileState>& written) {
  if (shown == written) return std::nullopt;
  if (!shown) return fmt("patch diff for {} shows the file deleted, but git would keep it", echoed(path));
  if (!written) return fmt("patch diff for {} shows the file in place, but git would delete it", echoed(path));
  if (shown->bytes == written->bytes)
    return fmt("patch diff for {} shows the file with mode {}, but git would write mode {}", echoed(path),
               octal_text(shown->mode), octal_text(written->mode));
  const std::vector<std::string_view> mine = lines_with_breaks(shown->bytes);
  const std::vector<std::string_view> gits = lines_with_breaks(written->bytes);
  size_t first = 0;
  while (first < mine.size() && first < gits.size() && mine[first] == gits[first]) ++first;
  // The first hunk, in the last section, whose new lines reach the first line that differs.
  const ShownHunk* hunk = nullptr;
  if (!sections.empty()) {
    for (const ShownHunk& candidate : sections.back().hunks) {
      hunk = &candidate;
      if (candidate.new_before() + candidate.new_count >= first + 1) break;
    }
  }
  if (hunk) {
    const size_t shown_at = hunk->new_before();
    std::vector<ShownLine> postimage;
    std::string_view body = hunk->body;
    while (const auto line = take_shown_line(body, '+')) postimage.push_back(*line);
    if (auto found = nearest_block(gits, postimage, shown_at); found && *found != shown_at) {
      std::string text = fmt("patch diff for {} would have its hunk {} written by git at line {}, not at line {} as "
                             "shown",
                             echoed(path), quote_shown_line(hunk->header), *found + 1, shown_at + 1);
      if (!hunk->trailing_context) text += "; git anchors a hunk without trailing context at the end of the file";
      return text;
    }
  }
  const std::string git_line = first < gits.size() ? quote_shown_line(gits[first]) : std::string("nothing");
  const std::string shown_line = first < mine.size() ? quote_shown_line(mine[first]) : std::string("nothing");
  if (!hunk)
    return fmt("patch diff for {} would be written by git otherwise than shown: line {} of the file would read {}, "
               "not {}",
               echoed(path), first + 1, git_line, shown_line);
  return fmt("patch diff for {} would have its hunk {} written by git otherwise than shown: line {} of the file would "
             "read {}, not {}",
             echoed(path), quote_shown_line(hunk->header), first + 1, git_line, shown_line);
}

}  // namespace bv
