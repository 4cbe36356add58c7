/*
 * Checks the JSON reader in both its modes, the wording `describe` gives to parsed values, and the
 * UTF-8 check and repair functions. Most tests walk a table or a loop and print the failing input
 * or offset beside the mismatch. They share no fixture, so each can run alone and in any order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace bv::json {
namespace {

TEST(JsonParse, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\n\n  nul", "EOF while parsing a value at line 3 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text, ParseMode::File);
    // Stops the test on an unexpected success, since `error()` may not be read from a result that
    // holds a value.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(JsonParse, ValueModeKeepsLastOfRepeatedKeysInSortedOrder) {
  auto r = parse(R"({"b":1,"a":2,"b":3})", ParseMode::Value);
  ASSERT_TRUE(r);
  // An assertion, because the lines below index both members.
  ASSERT_EQ(r->members.size(), 2u);
  EXPECT_EQ(r->members[0].key, "a");
  EXPECT_EQ(r->members[1].key, "b");
  EXPECT_EQ(r->members[1].value.uint_value, 3u);

  auto f = parse(R"({"b":1,"a":2,"b":3})", ParseMode::File);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->members.size(), 3u);
}

TEST(JsonParse, StringsAndNumbers) {
  // In a raw literal the escapes reach the parser as written, so the surrogate pair is joined by
  // the parser and not by the compiler.
  auto r = parse(R"(["\u00e9\ud83d\ude00\n", -5, 5, 1.25, 1e400])", ParseMode::Value);
  ASSERT_FALSE(r);  // 1e400 is out of range
  r = parse(R"(["\u00e9\ud83d\ude00\n", -5, 5, 1.25])", ParseMode::Value);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items[0].text, "é😀\n");
  EXPECT_EQ(r->items[1].kind, Kind::Int);
  EXPECT_EQ(r->items[2].kind, Kind::UInt);
  EXPECT_EQ(r->items[3].kind, Kind::Float);
}

// The brackets are never closed, so the message also shows that the depth limit was met before the
// end of the text.
TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  auto r = parse(deep, ParseMode::File);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

// 18446744073709551615 is the largest unsigned 64-bit value and stays an integer, while `1e20` is
// a float and is written out without its exponent.
TEST(JsonDescribe, FoundValuesAsMessagesWordThem) {
  struct Case {
    std::string text, described;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.0", "floating point `2.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"-1.5e-7", "floating point `-0.00000015`"},
      {"\"a\\\"b\\n\\u0000\\u0007\"", "string \"a\\\"b\\n\\0\\u{7}\""},
      {"\"é\"", "string \"é\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text, ParseMode::Value);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(describe(*r), c.described) << c.text;
  }
}

TEST(Utf8, LossyReplacesInvalidSequences) {
  EXPECT_TRUE(is_valid_utf8("é😀"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // Long ASCII runs are checked by words: a bad byte or a cut sequence at any offset still fails,
  // and a sequence across a word's edge still reads.
  for (size_t at = 0; at < 20; ++at) {
    std::string text(24, 'a');
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    // From `at` 5 to 7 the four-byte sequence crosses offset 8.
    text = std::string(at, 'a') + "\xF0\x9F\x98\x80" + std::string(9, 'b');
    EXPECT_TRUE(is_valid_utf8(text)) << at;
    EXPECT_FALSE(is_valid_utf8(std::string(at, 'a') + "\xF0\x9F\x98")) << at;
  }
  // The literal is split because `b` is a hex digit and would be read as part of `\xFF`.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  // Each maximal invalid prefix is one replacement: E0 80 is two (80 cannot follow E0).
  EXPECT_EQ(lossy_utf8("\xE0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace bv::json
