#include "desktop/active_task/checks/joined_patch_lines.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/format.hpp"
#include "core/text.hpp"

namespace bv {

namespace {

// Where each file's diff stands in the joined patch text: its first line's number there, and
// how many lines it has.
struct JoinedLines {
  std::uint64_t first = 1;
  std::uint64_t count = 0;
};

std::vector<JoinedLines> joined_lines_of(const std::vector<ActiveTaskPatchFileChange>& files) {
  std::vector<JoinedLines> out;
  std::uint64_t next = 1;
  for (const auto& file : files) {
    const std::string_view diff = file.unified_diff;
    std::uint64_t count = static_cast<std::uint64_t>(std::count(diff.begin(), diff.end(), '\n'));
    if (!diff.empty() && !diff.ends_with('\n')) ++count;
    out.push_back({next, count});
    next += count;
  }
  return out;
}

// The line of the joined patch that one of git's complaints names: "error: corrupt patch at line
// 13" and the like. Only git's own sentences are read, so that a file name holding "line 3" is
// never taken for one.
std::optional<std::uint64_t> joined_line_named(std::string_view text) {
  struct Sentence {
    std::string_view start;
    std::string_view before_number;  // empty: the number follows the start
  };
  static constexpr std::array<Sentence, 10> kSentences{{
      {"corrupt patch at line ", ""},
      {"corrupt binary patch at line ", ""},
      {"unrecognized binary patch at line ", ""},
      {"patch fragment without header at line ", ""},
      {"patch with only garbage at line ", ""},
      {"unable to find filename in patch at line ", ""},
      {"invalid mode on line ", ""},
      {"inconsistent header lines ", ""},
      {"git apply: bad git-diff - ", " on line "},
      {"git diff header lacks filename information", "(line "},
  }};
  for (std::string_view lead : {"error: ", "fatal: "})
    if (text.starts_with(lead)) text.remove_prefix(lead.size());
  for (const Sentence& sentence : kSentences) {
    if (!text.starts_with(sentence.start)) continue;
    size_t at = sentence.start.size();
    if (!sentence.before_number.empty()) {
      const size_t found = text.rfind(sentence.before_number);
      if (found == std::string_view::npos || found < at) return std::nullopt;
      at = found + sentence.before_number.size();
    }
    std::uint64_t line = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), line);
    if (error != std::errc() || end == text.data() + at || line == 0) return std::nullopt;
    return line;
  }
  return std::nullopt;
}

// One line of git's text, led by the file and the line of its own diff that git's line names.
std::string explain_git_line(const std::vector<ActiveTaskPatchFileChange>& files,
                             const std::vector<JoinedLines>& spans, std::string_view text) {
  const auto line = joined_line_named(text);
  if (!line || files.empty()) return std::string(text);
  size_t i = 0;
  while (i + 1 < spans.size() && *line >= spans[i + 1].first) ++i;
  const std::uint64_t own = *line - spans[i].first + 1;
  if (own <= spans[i].count && !(own == 1 && i > 0))
    return fmt("patch diff for {} is corrupt at its line {}: {}", echoed(files[i].path), own, text);
  // git names the line where it stopped reading: past a file's last line, which may be the next
  // file's first.
  if (own == 1 && i > 0) --i;
  while (i > 0 && spans[i].count == 0) --i;
  return fmt("patch diff for {} is corrupt at its end, after its line {}: {}", echoed(files[i].path), spans[i].count,
             text);
}

}  // namespace

std::string explain_joined_patch_lines(const std::vector<ActiveTaskPatchFileChange>& files, std::string_view git_text) {
  const std::vector<JoinedLines> spans = joined_lines_of(files);
  std::string out;
  for (size_t start = 0; start <= git_text.size();) {
    size_t end = git_text.find('\n', start);
    if (end == std::string_view::npos) end = git_text.size();
    out += explain_git_line(files, spans, git_text.substr(start, end - start));
    if (end == git_text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

GitCommandOutput explain_joined_patch_output(const std::vector<ActiveTaskPatchFileChange>& files,
                                             GitCommandOutput output) {
  output.stderr_text = explain_joined_patch_lines(files, output.stderr_text);
  output.stdout_text = explain_joined_patch_lines(files, output.stdout_text);
  return output;
}

}  // namespace bv
