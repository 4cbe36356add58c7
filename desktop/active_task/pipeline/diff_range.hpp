#pragma once
// The line range of a unified diff hunk header.

#include <cstdint>
#include <string>

namespace bv {

// "0,0" for no lines, "1" for one line, "1,{n}" otherwise.
inline std::string format_diff_range(std::uint64_t lines) {
  if (lines == 0) return "0,0";
  if (lines == 1) return "1";
  return "1," + std::to_string(lines);
}

}  // namespace bv
