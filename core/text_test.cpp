#include "core/text.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(Text, TruncateCharsCountsCharacters) {
  EXPECT_EQ(truncate_chars("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_chars("abcdefg", 6), "abc...");
  EXPECT_EQ(truncate_chars("abc", 2), "...");
  EXPECT_EQ(truncate_chars("abc", 0), "...");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("ééééééé", 6), "ééé...");
  EXPECT_EQ(truncate_chars("ééé", 3), "ééé");
}

TEST(Text, EchoedValuesKeepTwoHundredCharacters) {
  const std::string e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + "\u2026"},
      {e200, e200},                                   // characters, not bytes, are counted
      {e200 + "z", e200 + "\u2026"},
      {std::string(199, 'x') + "\U0001F600\U0001F600", std::string(199, 'x') + "\U0001F600\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(echoed(c.text), c.shown) << c.text.size();
}

TEST(Text, DurationText) {
  using std::chrono::milliseconds;
  EXPECT_EQ(duration_text(milliseconds(30000)), "30 seconds");
  EXPECT_EQ(duration_text(milliseconds(1000)), "1 second");
  EXPECT_EQ(duration_text(milliseconds(250)), "250 ms");
  EXPECT_EQ(duration_text(milliseconds(1500)), "1500 ms");
}

TEST(Text, ByteSizeText) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},       {1, "1 byte"},          {1023, "1023 bytes"},       {1024, "1 KiB"},
               {4097, "4097 bytes"}, {16 << 20, "16 MiB"}, {(16 << 20) + 1024, "16385 KiB"}, {3ULL << 30, "3 GiB"}};
  for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

TEST(Text, DedupeAndUnique) {
  EXPECT_EQ(dedupe_strings({" a ", "a", "", "A", "b "}), (std::vector<std::string>{"a", "A", "b"}));
  EXPECT_EQ(unique_trimmed_strings({"x", "y", "x", "z"}, 2), (std::vector<std::string>{"x", "y"}));
  // Unicode whitespace (a no-break space and an ideographic space) is trimmed too.
  EXPECT_EQ(dedupe_strings({"\u00a0a\u3000"}), (std::vector<std::string>{"a"}));
}

TEST(Text, FirstNonEmptyTruncatedAndCaseFold) {
  EXPECT_EQ(first_non_empty_truncated("   ", "  fallback  ", 5), "fa...");
  EXPECT_EQ(first_non_empty_truncated(" x ", "y", 5), "x");
  EXPECT_EQ(first_non_empty_truncated("", "", 5), "");
  EXPECT_TRUE(string_eq_ignore_ascii_case("COMPLETED", "completed"));
  EXPECT_TRUE(string_eq_ignore_ascii_case("Completed", "completed"));
  EXPECT_FALSE(string_eq_ignore_ascii_case("completed ", "completed"));
  EXPECT_FALSE(string_eq_ignore_ascii_case("completed.", "completed"));
}

TEST(Text, SanitizeRelativePath) {
  EXPECT_EQ(sanitize_relative_path("  ././././src/a.rs "), "src/a.rs");
  for (const char* bad : {"/etc/passwd", "\\x", "a/../b", "a..b", "", "   ", "./"})
    EXPECT_FALSE(sanitize_relative_path(bad)) << bad;
  EXPECT_FALSE(sanitize_relative_path(std::string("a\0b", 3)));
  std::string long_path(300, 'p');
  EXPECT_EQ(sanitize_relative_path(long_path), std::string(237, 'p') + "...");
}

TEST(Text, ValidateWorkspaceRelativePath) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"   ", "patch file path cannot be empty"},
      // A backslash is part of a file's name on this platform, as git writes it.
      {"a\\b", nullptr},
      {"./a", "patch file path ./a must stay inside the workspace"},
      {"/a", "patch file path /a must stay inside the workspace"},
      {"a/../b", "patch file path a/../b must stay inside the workspace"},
      {"src/.git/config", "patch file path src/.git/config cannot target .git metadata"},
      {" .git ", "patch file path .git cannot target .git metadata"},
      {"a/./b//c/", nullptr},
      {".github/workflows/ci.yml", nullptr},
      {".gitignore", nullptr},
      {"a..b", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_workspace_relative_path(c.path);
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << c.path;
    }
  }
}

TEST(Text, NormalisedIdsAndHash) {
  EXPECT_EQ(normalized_user_id("  u1 ").value(), "u1");
  EXPECT_EQ(normalized_user_id(" ").error(), "user id cannot be empty");
  EXPECT_EQ(normalized_non_empty_string("", "pull request title").error(), "pull request title cannot be empty");
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
}

}  // namespace
}  // namespace bv
