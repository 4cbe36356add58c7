#include "core/codec.hpp"

#include <gtest/gtest.h>

#include "core/enums.hpp"

namespace bv {
namespace {

enum class Color { red, greenBlue };
constexpr std::array<std::string_view, 2> enum_names(Color) { return {"red", "greenBlue"}; }

struct Inner {
  std::string name;
  std::uint32_t count = 0;
  static constexpr std::string_view record_name = "Inner";
  static constexpr auto fields() { return std::tuple{req("name", &Inner::name), req("count", &Inner::count)}; }
};

struct Sample {
  std::string id;
  Color color{};
  std::optional<std::string> note;
  std::int32_t small = 0;
  std::vector<Inner> inners;
  bool flag = true;             // defaulted: absent keeps true
  std::string label = "fallback";  // defaulted
  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    return std::tuple{req("id", &Sample::id),       req("color", &Sample::color), opt("note", &Sample::note),
                      req("small", &Sample::small), req("inners", &Sample::inners), def("flag", &Sample::flag),
                      def("label", &Sample::label)};
  }
};

json::Node value(std::string_view text) {
  auto n = json::parse(text, json::ParseMode::Value);
  EXPECT_TRUE(n.has_value()) << n.error();
  return *n;
}

TEST(Codec, ReadsObjectAndWritesEveryFieldInDeclaredOrder) {
  auto s = read_value<Sample>(value(R"({"small":-3,"inners":[{"count":2,"name":"a"}],"id":"x","color":"greenBlue","extra":[1,{"z":null}]})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, "x");
  EXPECT_EQ(s->color, Color::greenBlue);
  EXPECT_FALSE(s->note);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->label, "fallback");
  EXPECT_EQ(write_compact(*s),
            R"({"id":"x","color":"greenBlue","note":null,"small":-3,"inners":[{"name":"a","count":2}],"flag":true,"label":"fallback"})");
}

TEST(Codec, ArrayFormReadsValuesInDeclaredOrder) {
  auto s = read_value<Sample>(value(R"(["x","red","n",7,[["a",1]],false])"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->note, "n");
  EXPECT_EQ(s->inners.at(0).count, 1u);
  EXPECT_FALSE(s->flag);
  EXPECT_EQ(s->label, "fallback");
}

struct Case {
  std::string input;
  std::string message;
};

class CodecErrors : public ::testing::TestWithParam<Case> {};

TEST_P(CodecErrors, FromParsedValue) {
  auto s = read_value<Sample>(value(GetParam().input));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodecErrors,
    ::testing::Values(
        Case{R"({"color":"red","small":1,"inners":[]})", "missing field `id`"},
        // Several missing keys: the first in declaration order is named.
        Case{R"({"inners":[]})", "missing field `id`"},
        Case{R"({"id":"x","color":"red","inners":[]})", "missing field `small`"},
        Case{R"({"id":5,"color":"red","small":1,"inners":[]})", "invalid type: integer `5`, expected a string"},
        // Sorted key order: `color` is checked before `id`.
        Case{R"({"id":5,"color":"blue","small":1,"inners":[]})",
             "unknown variant `blue`, expected `red` or `greenBlue`"},
        Case{R"({"id":"x","color":{"red":1},"small":1,"inners":[]})", "invalid type: integer `1`, expected unit"},
        Case{R"({"id":"x","color":{"red":null,"greenBlue":null},"small":1,"inners":[]})",
             "invalid value: map, expected map with a single key"},
        Case{R"({"id":"x","color":{},"small":1,"inners":[]})", "invalid value: map, expected map with a single key"},
        Case{R"({"id":"x","color":3,"small":1,"inners":[]})", "invalid type: integer `3`, expected string or map"},
        Case{R"({"id":"x","color":"red","small":2147483648,"inners":[]})",
             "invalid value: integer `2147483648`, expected i32"},
        Case{R"({"id":"x","color":"red","small":-2147483649,"inners":[]})",
             "invalid value: integer `-2147483649`, expected i32"},
        Case{R"({"id":"x","color":"red","small":1.5,"inners":[]})",
             "invalid type: floating point `1.5`, expected i32"},
        Case{R"({"id":"x","color":"red","small":1e2,"inners":[]})",
             "invalid type: floating point `100.0`, expected i32"},
        Case{R"({"id":"x","color":"red","small":1,"inners":[{"name":"a","count":-1}]})",
             "invalid value: integer `-1`, expected u32"},
        Case{R"({"id":"x","color":"red","small":1,"inners":{}})", "invalid type: map, expected a sequence"},
        Case{R"({"id":"x","color":"red","small":1,"inners":[],"flag":null})",
             "invalid type: null, expected a boolean"},
        Case{R"("text")", "invalid type: string \"text\", expected struct Sample"},
        Case{R"(["x","red"])", "invalid length 2, expected struct Sample with 7 elements"},
        // A key with a default may be left off only at the end.
        Case{R"(["x","red",null,1])", "invalid length 4, expected struct Sample with 7 elements"},
        Case{R"(["x","red",null,1,[],true,"l",9])", "invalid length 8, expected fewer elements in array"}));

TEST(Codec, OptionalTextWithEscapesReads) {
  auto s = read_value<Sample>(value(R"({"id":"x","color":"red","small":1,"inners":[],"note":"\"q\"\n"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->note, "\"q\"\n");
}

TEST(Codec, TextReportsDuplicatesAndPositionsValuesDoNot) {
  const char* text = "{\n  \"id\": \"a\",\n  \"id\": \"b\",\n  \"color\": \"red\", \"small\": 1, \"inners\": []\n}";
  auto from_text = read_text<Sample>(text);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error(), "duplicate field `id` at line 3 column 9");

  auto from_value = read_text_as_value<Sample>(text);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->id, "b");  // the last one wins

  auto missing = read_text<Sample>("{\n  \"id\": \"a\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `color` at line 3 column 1");

  auto wrong = read_text<std::vector<Sample>>("{}");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: map, expected a sequence at line 1 column 1");

  // A repeated key that the record does not know is skipped.
  EXPECT_TRUE(read_text<Inner>(R"({"x":1,"x":2,"name":"n","count":1})"));
}

TEST(Codec, EnumExpectedFormDependsOnSource) {
  EXPECT_EQ(read_text<Color>("5").error(), "invalid type: integer `5`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(read_value<Color>(value("5")).error(), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read_value<Color>(value(R"({"red":null})")).value(), Color::red);
  EXPECT_EQ(read_value<AuditEventKind>(value(R"("nope")")).error(),
            "unknown variant `nope`, expected one of `planDrafted`, `actionQueued`, `approvalSubmitted`, "
            "`executionDryRun`, `executionLocalCommand`, `executionGitOperation`, `executionFilePatch`, "
            "`executionRemoteChange`, `policyUpdated`, `workspaceTrustUpdated`");
}

TEST(Codec, IntegerBounds) {
  EXPECT_EQ(read_value<std::uint64_t>(value("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(read_value<std::uint64_t>(value("18446744073709551616")).error(),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(read_value<std::int64_t>(value("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(read_value<std::int64_t>(value("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_value<std::uint64_t>(value("-0")).value(), 0u);
  EXPECT_EQ(read_value<std::string>(value("true")).error(), "invalid type: boolean `true`, expected a string");
}

TEST(Codec, PrettyFormKeepsNonAsciiAndHasNoTrailingNewline) {
  Inner a{"été \"x\"\x01", 1};
  std::vector<Inner> list{a};
  EXPECT_EQ(write_pretty(list), "[\n  {\n    \"name\": \"été \\\"x\\\"\\u0001\",\n    \"count\": 1\n  }\n]");
  EXPECT_EQ(write_pretty(std::vector<Inner>{}), "[]");
  // Invalid UTF-8 in a text never makes a file unwritable.
  EXPECT_EQ(write_compact(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace bv
