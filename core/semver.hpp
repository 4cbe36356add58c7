#pragma once
// Semantic versions (semver 2.0.0): "MAJOR.MINOR.PATCH", optionally followed by "-" and
// dot-separated pre-release identifiers and by "+" and build metadata.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the build metadata is dropped: it does not order versions
};

// Decimal parts without leading zeros; "invalid version TEXT" otherwise.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: negative when a comes before b, 0 when they rank equal, positive when after. A
// pre-release comes before its release; pre-release identifiers compare numerically when both
// are numbers, as text otherwise, numbers before text, and a shorter list first.
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace bv
