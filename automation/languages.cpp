#include "automation/languages.hpp"

#include <array>
#include <limits>
#include <map>
#include <utility>

namespace bv {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kLanguageByExtension = {{
    {"c", "C"},
    {"h", "C"},
    {"cc", "C++"},
    {"cpp", "C++"},
    {"cxx", "C++"},
    {"hpp", "C++"},
    {"cs", "C#"},
    {"css", "CSS"},
    {"go", "Go"},
    {"html", "HTML"},
    {"java", "Java"},
    {"js", "JavaScript"},
    {"cjs", "JavaScript"},
    {"mjs", "JavaScript"},
    {"json", "JSON"},
    {"kt", "Kotlin"},
    {"kts", "Kotlin"},
    {"md", "Markdown"},
    {"mdx", "Markdown"},
    {"php", "PHP"},
    {"py", "Python"},
    {"rb", "Ruby"},
    {"rs", "Rust"},
    {"scala", "Scala"},
    {"sh", "Shell"},
    {"bash", "Shell"},
    {"zsh", "Shell"},
    {"sql", "SQL"},
    {"swift", "Swift"},
    {"toml", "TOML"},
    {"ts", "TypeScript"},
    {"tsx", "TypeScript"},
    {"xml", "XML"},
    {"yaml", "YAML"},
    {"yml", "YAML"},
}};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::optional<std::string_view> language_for_extension(std::string_view extension) {
  for (const auto& [ext, language] : kLanguageByExtension) {
    if (ext == extension) return language;
  }
  return std::nullopt;
}

std::optional<std::string_view> language_for_file_name(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  auto ext = file_extension(file_name);
  if (!ext || ext->empty() || ext->size() > 5) return std::nullopt;
  return language_for_extension(*ext);
}

std::vector<LanguageSummary> summarize_languages(const std::vector<WorkspaceFile>& files) {
  // std::string compares bytes as unsigned char, which is the order the summary needs.
  std::map<std::string, LanguageSummary> by_language;
  for (const WorkspaceFile& file : files) {
    if (!file.language) continue;
    auto [it, inserted] = by_language.try_emplace(*file.language);
    LanguageSummary& summary = it->second;
    if (inserted) summary.language = *file.language;
    summary.file_count += 1;
    summary.total_bytes = saturating_add(summary.total_bytes, file.size_bytes);
  }
  std::vector<LanguageSummary> result;
  result.reserve(by_language.size());
  for (auto& [language, summary] : by_language) result.push_back(std::move(summary));
  return result;
}

}  // namespace bv
