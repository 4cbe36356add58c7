/*
 * Parses version texts and ranks them. The parser peels the text from the right: build metadata is
 * checked and dropped, pre-release identifiers are checked and stored as text, and the remaining
 * core must be exactly three numbers. Comparison relies on those checks, since it orders numeric
 * identifiers without converting them.
 */
#include "core/semver.hpp"

#include <charconv>

namespace bv {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                              std::string_view::npos;
}

// Yields at least one part and keeps empty ones: "a..b" gives "a", "" and "b". The callers depend
// on this to refuse texts such as "1.2.3-" and "1.2.3+".
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// A number without leading zeros, except 0 itself.
bool read_number(std::string_view text, std::uint64_t& value) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  // from_chars reports an error when the digits do not fit in 64 bits, so such a number is refused
  // rather than wrapped.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  // Without leading zeros the longer number is the larger, so 2 comes before 11. Numbers of equal
  // length fall through to the text comparison, which orders them correctly.
  if (a_number && b_number && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (a_number != b_number) return a_number ? -1 : 1;
  return sign(a.compare(b));
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return std::unexpected("invalid version " + std::string(text)); };
  std::string_view rest = text;
  // Build metadata goes first because it may contain a dash: in "1.0.0+a-b" the dash does not
  // start a pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return invalid();
    }
    rest = rest.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first dash separates, so "1.0.0-x-y" has the single identifier "x-y".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      std::uint64_t unused = 0;
      // The leading zero rule covers all-digit identifiers only: "01" is refused, "0a" is
      // accepted.
      if (!is_identifier(id) || (all_digits(id) && !read_number(id, unused))) return invalid();
      version.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
      !read_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    if (const int c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  // Every shared identifier was equal, so alpha comes before alpha.1.
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace bv
