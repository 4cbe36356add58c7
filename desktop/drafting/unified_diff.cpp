/*
 * Builds a unified diff that replaces the whole content of a file in one hunk. Both texts are
 * first cut into lines, whose counts go into the hunk header, and then the removals are written
 * before the additions. Lines are not matched up, so an unchanged line appears on both sides.
 */
#include "desktop/drafting/unified_diff.hpp"

#include <vector>

#include "desktop/active_task/checks/patch_checks.hpp"

namespace bv {

namespace {

struct Line {
  // Points into the text given to split_lines, which must outlive the line.
  std::string_view content;
  bool has_newline = true;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  // Text ending in "\n" leaves start at its size and stops here: "a\n" gives one line, without an
  // empty second one.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

void append_side(std::string& out, char mark, const std::vector<Line>& lines) {
  for (const auto& line : lines) {
    out.push_back(mark);
    out.append(line.content);
    out.push_back('\n');
    if (!line.has_newline) out += "\\ No newline at end of file\n";
  }
}

}  // namespace

std::string whole_file_unified_diff(std::string_view path, const std::optional<std::string>& old_text,
                                    const std::optional<std::string>& new_text) {
  const auto old_lines = old_text ? split_lines(*old_text) : std::vector<Line>{};
  const auto new_lines = new_text ? split_lines(*new_text) : std::vector<Line>{};
  std::string out;
  out += old_text ? "--- a/" + std::string(path) + "\n" : std::string("--- /dev/null\n");
  out += new_text ? "+++ b/" + std::string(path) + "\n" : std::string("+++ /dev/null\n");
  out += "@@ -" + format_diff_range(old_lines.size()) + " +" + format_diff_range(new_lines.size()) + " @@\n";
  append_side(out, '-', old_lines);
  append_side(out, '+', new_lines);
  return out;
}

}  // namespace bv
