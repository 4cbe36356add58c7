#include "automation/languages.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace bv {
namespace {

TEST(LanguageForFileName, ByExtensionOnlyAndCaseSensitive) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"main.c", "C"},
      {"x.h", "C"},
      {"a.cc", "C++"},
      {"a.cpp", "C++"},
      {"a.cxx", "C++"},
      {"a.hpp", "C++"},
      {"p.cs", "C#"},
      {"s.css", "CSS"},
      {"m.go", "Go"},
      {"i.html", "HTML"},
      {"A.java", "Java"},
      {"a.js", "JavaScript"},
      {"a.cjs", "JavaScript"},
      {"a.mjs", "JavaScript"},
      {"package.json", "JSON"},
      {"a.kt", "Kotlin"},
      {"build.gradle.kts", "Kotlin"},
      {"README.md", "Markdown"},
      {"page.mdx", "Markdown"},
      {"i.php", "PHP"},
      {"m.py", "Python"},
      {"r.rb", "Ruby"},
      {"lib.rs", "Rust"},
      {"a.scala", "Scala"},
      {"x.sh", "Shell"},
      {"x.bash", "Shell"},
      {"x.zsh", "Shell"},
      {"q.sql", "SQL"},
      {"v.swift", "Swift"},
      {"Cargo.toml", "TOML"},
      {"a.ts", "TypeScript"},
      {"a.tsx", "TypeScript"},
      {"pom.xml", "XML"},
      {"c.yaml", "YAML"},
      {"c.yml", "YAML"},
      // No language.
      {"b.jsx", std::nullopt},
      {"x.hh", std::nullopt},
      {"i.htm", std::nullopt},
      {"s.sass", std::nullopt},
      {"archive.tar.gz", std::nullopt},
      {"README.MD", std::nullopt},
      {"main.C", std::nullopt},
      {"notes.", std::nullopt},
      {".bashrc", std::nullopt},
      {"Dockerfile", std::nullopt},
      {"Makefile", std::nullopt},
      {"..", std::nullopt},
      {".x.rs", "Rust"},
      {"..rs", "Rust"},
      {"a.r\xFFs", std::nullopt},
  };
  for (const auto& [name, language] : cases) {
    EXPECT_EQ(language_for_file_name(name), language) << name;
  }
}

TEST(FileExtension, TextAfterTheLastDot) {
  EXPECT_EQ(file_extension("archive.tar.gz"), "gz");
  EXPECT_EQ(file_extension("notes."), "");
  EXPECT_EQ(file_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(file_extension("Makefile"), std::nullopt);
}

TEST(SummarizeLanguages, GroupsCountsAndSortsByteWise) {
  std::vector<WorkspaceFile> files = {
      {"a.rs", "Rust", 10},      {"b.rs", "Rust", 20},    {"Makefile", std::nullopt, 99},
      {"x.sql", "SQL", 1},       {"y.scala", "Scala", 2}, {"z.java", "Java", 3},
      {"w.js", "JavaScript", 4}, {"v.json", "JSON", 5},   {"c.c", "C", 6},
      {"d.cs", "C#", 7},         {"e.cpp", "C++", 8},     {"f.css", "CSS", 9},
  };
  auto summary = summarize_languages(files);
  std::vector<std::string> order;
  for (const auto& s : summary) order.push_back(s.language);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "C#", "C++", "CSS", "JSON", "Java", "JavaScript",
                                             "Rust", "SQL", "Scala"}));
  const LanguageSummary& rust = summary[7];
  EXPECT_EQ(rust.file_count, 2u);
  EXPECT_EQ(rust.total_bytes, 30u);
  EXPECT_TRUE(summarize_languages({}).empty());
  EXPECT_TRUE(summarize_languages({{"Makefile", std::nullopt, 1}}).empty());
}

TEST(SummarizeLanguages, TotalBytesSaturate) {
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  auto summary = summarize_languages({{"a.go", "Go", max - 1}, {"b.go", "Go", 5}});
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].total_bytes, max);
}

}  // namespace
}  // namespace bv
