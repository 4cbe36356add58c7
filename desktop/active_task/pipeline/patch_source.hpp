#pragma once
// The source files gathered for a patch preview, and the priority of a file proposal among them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"

namespace bv {

struct PatchSourceContext {
  std::vector<PatchSourceFile> files;
  std::vector<ActiveTaskFileContextSkipped> skipped;
  ActiveTaskFileContextLimits limits{6, 40960, 163840};
};

// 0 a new file; 2 a shared interface primitive (".../input.tsx", ".../button.tsx"); 4 a file the
// proposal wants only as reference; 3 a hedged change; 1 anything else.
inline std::uint8_t patch_source_target_priority(const ActiveTaskImplementationFileProposal& proposal) {
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  auto has_any = [](std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
  };
  if (proposal.new_file) return 0;
  const std::string path = lower(proposal.path);
  for (std::string_view suffix : {"/input.tsx", "\\input.tsx", "/button.tsx", "\\button.tsx"})
    if (path.ends_with(suffix)) return 2;
  std::string changes;
  for (const auto& c : proposal.expected_changes) changes += (changes.empty() ? "" : " ") + c;
  const std::string hint = lower(proposal.intent + " " + changes);
  if (has_any(hint, {"no direct changes are expected", "no functional changes are expected",
                     "no shared component change is expected", "use this file only as a reference", "avoid modifying"}))
    return 4;
  if (has_any(hint, {"potentially", "optional", "inspect", "unless"})) return 3;
  return 1;
}

}  // namespace bv
