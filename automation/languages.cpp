#include "automation/languages.hpp"

#include <limits>
#include <map>
#include <string>

namespace bv {

std::vector<LanguageSummary> summarize_languages(const std::vector<WorkspaceFile>& files) {
  std::map<std::string, LanguageSummary> by_language;
  for (const WorkspaceFile& file : files) {
    if (!file.language) continue;
    auto [it, inserted] = by_language.try_emplace(*file.language);
    LanguageSummary& summary = it->second;
    if (inserted) summary.language = *file.language;
    summary.file_count += 1;
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    summary.total_bytes = summary.total_bytes > max - file.size_bytes ? max : summary.total_bytes + file.size_bytes;
  }
  std::vector<LanguageSummary> result;
  result.reserve(by_language.size());
  for (auto& [language, summary] : by_language) result.push_back(std::move(summary));
  return result;
}

}  // namespace bv
