#include "desktop/git/shown_result.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/git/git_diff_lines.hpp"

namespace bv {

namespace {

constexpr size_t kShownQuoteChars = 80;

std::string quote_shown_line(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return fmt("\"{}\"", truncate_chars(text, kShownQuoteChars));
}

// The lines of the diff as `read_diff_lines` splits them, a carriage return kept.
std::vector<std::string_view> split_keeping_returns(std::string_view diff) {
  std::vector<std::string_view> lines;
  while (!diff.empty()) {
    const size_t end = diff.find('\n');
    lines.push_back(diff.substr(0, end));
    diff = end == std::string_view::npos ? std::string_view() : diff.substr(end + 1);
  }
  return lines;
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

// A hunk's lines as they stand in the diff: the kind (' ', '-', '+') of each counted line, with
// its text and diff line, and the markers after them.
struct ShownHunkLine {
  char kind;
  std::string_view text;
  size_t diff_line;
  bool marked = false;
  size_t marker_line = 0;
};

std::expected<void, std::string> fill_shown_hunk(std::string_view path, ShownHunk& hunk, const std::vector<ShownHunkLine>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const ShownHunkLine& line = lines[i];
    if (!line.marked) continue;
    const bool old_side = line.kind != '+';
    const bool new_side = line.kind != '-';
    for (size_t j = i + 1; j < lines.size(); ++j) {
      const bool later_old = lines[j].kind != '+';
      const bool later_new = lines[j].kind != '-';
      if ((old_side && later_old) || (new_side && later_new))
        return std::unexpected(fmt("patch diff for {} has a no-newline marker at line {} that does not follow the "
                                   "last line of its side",
                                   echoed(path), line.marker_line));
    }
    if (new_side) hunk.new_side_marker = line.marker_line;
  }
  for (const ShownHunkLine& line : lines) {
    std::string content(line.text);
    if (!line.marked) content += '\n';
    if (line.kind != '+') hunk.preimage.push_back(content);
    if (line.kind != '-') hunk.postimage.push_back(std::move(content));
  }
  hunk.trailing_context = !lines.empty() && lines.back().kind == ' ';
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

std::expected<std::vector<ShownSection>, std::string> read_shown_sections(std::string_view path,
                                                                          std::string_view diff) {
  const std::vector<DiffLine> parts = read_diff_lines(diff);
  const std::vector<std::string_view> raw = split_keeping_returns(diff);
  std::vector<ShownSection> sections(1);
  bool git_header = false, names = false;
  std::vector<ShownHunkLine> hunk_lines;
  auto close_hunk = [&]() -> std::expected<void, std::string> {
    if (sections.back().hunks.empty()) return {};
    auto filled = fill_shown_hunk(path, sections.back().hunks.back(), hunk_lines);
    hunk_lines.clear();
    return filled;
  };
  auto next_section = [&](bool needed) {
    if (needed) sections.emplace_back();
    git_header = names = false;
  };
  for (size_t i = 0; i < parts.size() && i < raw.size(); ++i) {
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
        ShownHunk hunk{.diff_line = i + 1, .header = std::string(raw[i])};
        if (hunk.header.ends_with('\r')) hunk.header.pop_back();
        read_shown_hunk_header(line, hunk);
        section.hunks.push_back(std::move(hunk));
        break;
      }
      case DiffLinePart::hunk:
        if (line.starts_with('\\')) {
          if (!hunk_lines.empty()) {
            hunk_lines.back().marked = true;
            hunk_lines.back().marker_line = i + 1;
          }
        } else {
          const std::string_view text = raw[i].empty() ? raw[i] : raw[i].substr(1);
          hunk_lines.push_back({line.empty() ? ' ' : line.front(), text, i + 1});
        }
        break;
      default: break;
    }
  }
  if (auto closed = close_hunk(); !closed) return std::unexpected(closed.error());
  return sections;
}

namespace {

std::expected<std::optional<FileState>, std::string> apply_shown_section(std::string_view path, const ShownSection& section,
                                                                   const std::optional<FileState>& current) {
  if (section.creates && current) return std::unexpected(fmt("patch diff for {} creates the file, but it already exists", echoed(path)));
  if (!section.creates && !current)
    return std::unexpected(fmt("patch diff for {} changes the file, but it does not exist", echoed(path)));
  const std::string_view before = current ? std::string_view(current->bytes) : std::string_view();
  const std::vector<std::string_view> lines = lines_with_breaks(before);
  std::string out;
  out.reserve(before.size());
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
    if (static_cast<std::uint64_t>(at) + hunk.old_count > lines.size())
      return std::unexpected(fmt("patch diff for {} has a hunk at line {} that reaches past the end of the file ({} "
                                 "lines)",
                                 echoed(path), hunk.diff_line, lines.size()));
    for (std::uint32_t k = 0; k < hunk.old_count; ++k) {
      if (k >= hunk.preimage.size() || lines[at + k] != hunk.preimage[k])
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
    if (hunk.new_side_marker != 0 && (h + 1 != section.hunks.size() || at + hunk.old_count != lines.size()))
      return std::unexpected(fmt("patch diff for {} has a no-newline marker at line {} in a hunk that does not end "
                                 "the file",
                                 echoed(path), hunk.new_side_marker));
    for (std::uint32_t k = copied; k < at; ++k) out += lines[k];
    for (const auto& line : hunk.postimage) out += line;
    copied = at + hunk.old_count;
    delta += static_cast<std::int64_t>(hunk.new_count) - hunk.old_count;
  }
  for (size_t k = copied; k < lines.size(); ++k) out += lines[k];
  if (section.deletes) {
    if (!out.empty())
      return std::unexpected(fmt("patch diff for {} deletes the file, but leaves lines in it", echoed(path)));
    return std::nullopt;
  }
  const std::uint32_t mode = section.new_mode.value_or(current ? current->mode : kRegularFileMode);
  return FileState{std::move(out), mode};
}

}  // namespace

std::expected<std::optional<FileState>, std::string> shown_result(std::string_view path, std::string_view diff,
                                                                 const std::optional<FileState>& current) {
  auto sections = read_shown_sections(path, diff);
  if (!sections) return std::unexpected(std::move(sections.error()));
  std::optional<FileState> state = current;
  for (const ShownSection& section : *sections) {
    auto next = apply_shown_section(path, section, state);
    if (!next) return std::unexpected(std::move(next.error()));
    state = std::move(*next);
  }
  return state;
}

namespace {

// Where `needle` stands in `hay` nearest to `near` (0-based), looking back first; none when nowhere.
std::optional<size_t> nearest_block(const std::vector<std::string_view>& hay, const std::vector<std::string>& needle,
                                    size_t near) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  auto matches = [&](size_t at) {
    for (size_t k = 0; k < needle.size(); ++k)
      if (hay[at + k] != needle[k]) return false;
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
    if (auto found = nearest_block(gits, hunk->postimage, shown_at); found && *found != shown_at) {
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
