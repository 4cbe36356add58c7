/*
 * Pins down how records, enums, integers and strings travel between JSON and C++, down to the
 * exact wording of the errors. Small records declared here describe their keys through `fields()`,
 * and the readers, writers and record catalogue work from that description. Input takes one of two
 * paths: `read_text` works on the text and reports positions, while `read_value` works on an
 * already parsed node and reports none. `read_text_as_value` parses text first and then follows
 * the second path. Two parameterized suites hold the failure tables, and the single tests after
 * them cover ordering, numeric limits, output layout, omitted keys and the catalogue.
 */
#include "core/codec.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "core/enums.hpp"
#include "core/json_sorted.hpp"
#include "core/record_catalogue.hpp"

namespace bv {
namespace {

enum class Color { red, greenBlue };
// The names stand in the order of the enumerators, and error messages quote them in this order
// too, so both lists must change together.
constexpr std::array<std::string_view, 2> enum_names(Color) { return {"red", "greenBlue"}; }

// Used inside `Sample` and also alone. Both keys are required, so one element without `count`
// makes the whole surrounding list fail.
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
  // This text shows up in results: errors say "expected struct Sample" and the catalogue refers to
  // the record by it.
  static constexpr std::string_view record_name = "Sample";
  // The order here decides three things: the order in which keys are written, the place of each
  // value in the array form, and which of several missing keys is named. The two defaulted keys
  // come last, so an array may stop after five values, as in `["a","red",null,1,[]]`. Moving an
  // entry breaks expectations throughout the tests below.
  static constexpr auto fields() {
    return std::tuple{req("id", &Sample::id),       req("color", &Sample::color), opt("note", &Sample::note),
                      req("small", &Sample::small), req("inners", &Sample::inners), def("flag", &Sample::flag),
                      def("label", &Sample::label)};
  }
};

// Omittable keys first and last, so that a left-out key shows in both separator positions.
struct Reply {
  std::optional<std::string> lead;
  std::string url;
  std::optional<std::uint32_t> tail;
  static constexpr std::string_view record_name = "Reply";
  static constexpr auto fields() {
    return std::tuple{omittable("lead", &Reply::lead), req("url", &Reply::url), omittable("tail", &Reply::tail)};
  }
};

// Turns a literal into the node that `read_value` takes. The text must be well-formed JSON, though
// a bare scalar such as `5` will do; the malformed inputs of this file go through the text readers
// instead.
json::Node value(std::string_view text) {
  auto n = json::parse(text, json::ParseMode::Value);
  EXPECT_TRUE(n.has_value()) << n.error();
  return *n;
}

TEST(Codec, ReadsObjectAndWritesEveryFieldInDeclaredOrder) {
  // The keys are out of declared order, `extra` is unknown to the record, and `note`, `flag` and
  // `label` are absent. The read must skip the first kind of surprise and fill in the second.
  auto s = read_value<Sample>(value(R"({"small":-3,"inners":[{"count":2,"name":"a"}],"id":"x","color":"greenBlue","extra":[1,{"z":null}]})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, "x");
  EXPECT_EQ(s->color, Color::greenBlue);
  EXPECT_FALSE(s->note);
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->label, "fallback");
  // Writing does not mirror the input: keys return to declared order, also inside `inners`,
  // `extra` is gone, the empty `note` becomes null, and defaulted keys are written even though
  // they were never given.
  EXPECT_EQ(write_compact(*s),
            R"({"id":"x","color":"greenBlue","note":null,"small":-3,"inners":[{"name":"a","count":2}],"flag":true,"label":"fallback"})");
}

TEST(Codec, ArrayFormReadsValuesInDeclaredOrder) {
  // Six values for seven fields: `false` lands on `flag` and the missing seventh leaves `label` at
  // its default. The nested record uses the array form as well, so `["a",1]` gives `name` "a" and
  // `count` 1.
  auto s = read_value<Sample>(value(R"(["x","red","n",7,[["a",1]],false])"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->note, "n");
  EXPECT_EQ(s->inners.at(0).count, 1u);
  EXPECT_FALSE(s->flag);
  EXPECT_EQ(s->label, "fallback");
}

struct CodecCase {
  std::string name;  // the case's name in the test list
  std::string input;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of `CodecCase`. A failing case then shows its input rather than raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }

// Each case is listed under its own name.
template <class C>
std::string case_name(const ::testing::TestParamInfo<C>& info) {
  // GoogleTest makes this part of the full test name, so within one table the names must be
  // unique, not empty, and built from letters, digits and underscores.
  return info.param.name;
}

class CodecErrors : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecErrors, FromParsedValue) {
  auto s = read_value<Sample>(value(GetParam().input));
  // Stops the case here if the read succeeds, because there would be no error to compare on the
  // next line.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), GetParam().message);
}

// Two kinds of integer failure are kept apart. A whole number outside the type's range is an
// "invalid value": 2147483648 is one above the i32 maximum and -2147483649 one below the minimum.
// A number written with a fraction or exponent is an "invalid type" even when it is whole, so
// `1e2` is reported as `100.0`. In the array form, four values end just before the required
// `inners`, while eight are one more than the seven fields. An enum given as an object needs
// exactly one key, and its value must be null.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecErrors,
    ::testing::Values(
        CodecCase{"MissingId", R"({"color":"red","small":1,"inners":[]})", "missing field `id`"},
        // Several missing keys: the first in declaration order is named.
        CodecCase{"FirstMissingInDeclaredOrder", R"({"inners":[]})", "missing field `id`"},
        CodecCase{"MissingSmall", R"({"id":"x","color":"red","inners":[]})", "missing field `small`"},
        CodecCase{"TextGivenANumber", R"({"id":5,"color":"red","small":1,"inners":[]})",
             "invalid type: integer `5`, expected a string"},
        // Sorted key order: `color` is checked before `id`.
        CodecCase{"KeysCheckedInSortedOrder", R"({"id":5,"color":"blue","small":1,"inners":[]})",
             "unknown variant `blue`, expected `red` or `greenBlue`"},
        CodecCase{"VariantObjectWithValue", R"({"id":"x","color":{"red":1},"small":1,"inners":[]})",
             "invalid type: integer `1`, expected unit"},
        CodecCase{"VariantObjectWithTwoKeys", R"({"id":"x","color":{"red":null,"greenBlue":null},"small":1,"inners":[]})",
             "invalid value: map, expected map with a single key"},
        CodecCase{"VariantObjectEmpty", R"({"id":"x","color":{},"small":1,"inners":[]})",
             "invalid value: map, expected map with a single key"},
        CodecCase{"UnknownVariantInObjectForm", R"({"id":"x","color":{"Red":null},"small":1,"inners":[]})",
             "unknown variant `Red`, expected `red` or `greenBlue`"},
        CodecCase{"VariantGivenANumber", R"({"id":"x","color":3,"small":1,"inners":[]})",
             "invalid type: integer `3`, expected string or map"},
        CodecCase{"I32AboveRange", R"({"id":"x","color":"red","small":2147483648,"inners":[]})",
             "invalid value: integer `2147483648`, expected i32"},
        CodecCase{"I32BelowRange", R"({"id":"x","color":"red","small":-2147483649,"inners":[]})",
             "invalid value: integer `-2147483649`, expected i32"},
        CodecCase{"IntegerWithFraction", R"({"id":"x","color":"red","small":1.5,"inners":[]})",
             "invalid type: floating point `1.5`, expected i32"},
        CodecCase{"IntegerWithExponent", R"({"id":"x","color":"red","small":1e2,"inners":[]})",
             "invalid type: floating point `100.0`, expected i32"},
        CodecCase{"IntegerWrittenAsWholeFloat", R"({"id":"x","color":"red","small":2.0,"inners":[]})",
             "invalid type: floating point `2.0`, expected i32"},
        CodecCase{"NegativeUnsignedInNestedRecord", R"({"id":"x","color":"red","small":1,"inners":[{"name":"a","count":-1}]})",
             "invalid value: integer `-1`, expected u32"},
        CodecCase{"BadElementFailsTheWholeList", R"({"id":"x","color":"red","small":1,"inners":[{"name":"a","count":1},{"name":"b"}]})",
             "missing field `count`"},
        CodecCase{"ListGivenAMap", R"({"id":"x","color":"red","small":1,"inners":{}})", "invalid type: map, expected a sequence"},
        CodecCase{"DefaultedKeyGivenNull", R"({"id":"x","color":"red","small":1,"inners":[],"flag":null})",
             "invalid type: null, expected a boolean"},
        CodecCase{"RequiredKeyGivenNull", R"({"id":null,"color":"red","small":1,"inners":[]})",
             "invalid type: null, expected a string"},
        CodecCase{"RecordGivenAString", R"("text")", "invalid type: string \"text\", expected struct Sample"},
        CodecCase{"ArrayTooShort", R"(["x"])", "invalid length 1, expected struct Sample with 7 elements"},
        // An optional key still takes its place in the array form.
        CodecCase{"ArrayWithoutItsOptional", R"(["x","red"])", "invalid length 2, expected struct Sample with 7 elements"},
        // A key with a default may be left off only at the end.
        CodecCase{"ArrayEndsBeforeARequiredKey", R"(["x","red",null,1])",
             "invalid length 4, expected struct Sample with 7 elements"},
        CodecCase{"ArrayTooLong", R"(["x","red",null,1,[],true,"l",9])", "invalid length 8, expected fewer elements in array"},
        CodecCase{"ArrayWithAWrongValue", R"(["x","red",null,"1",[]])", "invalid type: string \"1\", expected i32"}),
    case_name<CodecCase>);

// One input read two ways: from file text (document order, repeated keys fail, positions) and
// from an already parsed value (each key once with its last value, sorted order, no positions).
struct SourceCase {
  std::string name;
  std::string input;
  std::string from_text;   // empty: reads
  std::string from_value;  // empty: reads
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }

class CodecSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CodecSources, TextAndParsedValue) {
  const auto& c = GetParam();
  auto text = read_text<Sample>(c.input);
  // In both comparisons of this test, an unexpected success is turned into the word "read". The
  // mismatch then shows in the failure output, and `error()` is not asked of a result that holds a
  // value.
  if (c.from_text.empty()) EXPECT_TRUE(text) << text.error();
  else EXPECT_EQ(text ? std::string("read") : text.error(), c.from_text);
  // The same input goes through the parser first, so a syntax error still has a position, while
  // errors found later in the parsed value do not.
  auto parsed = read_text_as_value<Sample>(c.input);
  if (c.from_value.empty()) EXPECT_TRUE(parsed) << parsed.error();
  else EXPECT_EQ(parsed ? std::string("read") : parsed.error(), c.from_value);
}

// Columns count from 1 and point at the start of the offending value, not its key. In
// `{"note":null,"note":"n"`, the second key starts at column 14, but the duplicate is reported at
// 21, where `"n"` begins. A missing key is only known once the object ends, so its position is
// that of the closing brace. In the trailing comma case, column 11 is likewise the brace after the
// comma.
INSTANTIATE_TEST_SUITE_P(
    Table, CodecSources,
    ::testing::Values(
        SourceCase{"RepeatedKnownKey", R"({"id":"a","color":"red","small":1,"inners":[],"id":"b"})",
                   "duplicate field `id` at line 1 column 52", ""},
        SourceCase{"RepeatedOptionalKey", R"({"note":null,"note":"n","id":"a","color":"red","small":1,"inners":[]})",
                   "duplicate field `note` at line 1 column 21", ""},
        SourceCase{"RepeatedUnknownKey", R"({"zz":1,"zz":[2],"id":"a","color":"red","small":1,"inners":[]})", "", ""},
        // Document order meets `id` first; sorted order meets `color` first.
        SourceCase{"FirstBadKeyDependsOnOrder", R"({"id":5,"color":"blue","small":1,"inners":[]})",
                   "invalid type: integer `5`, expected a string at line 1 column 7",
                   "unknown variant `blue`, expected `red` or `greenBlue`"},
        SourceCase{"VariantGivenANumber", R"({"id":"a","color":7,"small":1,"inners":[]})",
                   "invalid type: integer `7`, expected variant identifier at line 1 column 19",
                   "invalid type: integer `7`, expected string or map"},
        SourceCase{"VariantObjectForm", R"({"id":"a","color":{"greenBlue":null},"small":1,"inners":[]})", "", ""},
        SourceCase{"MissingKeyPointsPastTheObject", "{\n  \"id\": \"a\"\n}", "missing field `color` at line 3 column 1",
                   "missing field `color`"},
        SourceCase{"SyntaxErrorsCarryAPositionEitherWay", "{\"id\":\"a\",}", "trailing comma at line 1 column 11",
                   "trailing comma at line 1 column 11"},
        SourceCase{"OnlyWhitespaceMayFollow", R"({"id":"a","color":"red","small":1,"inners":[]} [])",
                   "trailing characters at line 1 column 48", "trailing characters at line 1 column 48"},
        SourceCase{"ArrayForm", R"(["a","red",null,1,[]])", "", ""}),
    case_name<SourceCase>);

// Keys in byte order at every depth, in objects inside arrays too; array items and values keep
// their order.
TEST(Codec, SortedKeysOrderEveryObjectByBytes) {
  const Json built = Json::parse(R"({"b":[{"z":1,"a":[3,1]},2],"\u00e9":null,"a":{"y":true,"Y":"v","x":{"c":1,"b":2}},"Z":0})");
  EXPECT_EQ(dump_compact(sorted_keys(built)),
            "{\"Z\":0,\"a\":{\"Y\":\"v\",\"x\":{\"b\":2,\"c\":1},\"y\":true},\"b\":[{\"a\":[3,1],\"z\":1},2],\"\u00e9\":null}");
  // A value that is not an object comes back unchanged.
  EXPECT_EQ(sorted_keys(Json("text")), Json("text"));
}

TEST(Codec, OptionalTextWithEscapesReads) {
  // The raw literal leaves the backslashes for the JSON parser, which has to decode them into real
  // quotes and a line feed.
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

  // Three more required keys are absent besides `color`; it is named because it is declared first
  // among them.
  auto missing = read_text<Sample>("{\n  \"id\": \"a\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `color` at line 3 column 1");

  // A mismatch at the top level is reported at the opening brace itself.
  auto wrong = read_text<std::vector<Sample>>("{}");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: map, expected a sequence at line 1 column 1");

  // A repeated key that the record does not know is skipped.
  EXPECT_TRUE(read_text<Inner>(R"({"x":1,"x":2,"name":"n","count":1})"));
}

TEST(Codec, EnumExpectedFormDependsOnSource) {
  // The two sources word the same mistake differently, so the expected texts here and on the next
  // line are not interchangeable.
  EXPECT_EQ(read_text<Color>("5").error(), "invalid type: integer `5`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(read_value<Color>(value("5")).error(), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read_value<Color>(value(R"({"red":null})")).value(), Color::red);
  // With ten names the message changes form: "expected one of" and a comma-separated list, where
  // the two names of `Color` are joined by "or".
  EXPECT_EQ(read_value<AuditEventKind>(value(R"("nope")")).error(),
            "unknown variant `nope`, expected one of `planDrafted`, `actionQueued`, `approvalSubmitted`, "
            "`executionDryRun`, `executionLocalCommand`, `executionGitOperation`, `executionFilePatch`, "
            "`executionRemoteChange`, `policyUpdated`, `workspaceTrustUpdated`");
}

TEST(Codec, IntegerBounds) {
  // The largest u64, 2^64 - 1, still reads as an integer. One more no longer fits, is parsed as
  // floating point, and so fails on its type with a rounded number in the message.
  EXPECT_EQ(read_value<std::uint64_t>(value("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(read_value<std::uint64_t>(value("18446744073709551616")).error(),
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(read_value<std::int64_t>(value("-9223372036854775808")).value(), INT64_MIN);
  // 2^63 is one too many for i64 but still fits an unsigned 64-bit integer, so this fails on range
  // and the message keeps the exact digits.
  EXPECT_EQ(read_value<std::int64_t>(value("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  // A minus sign alone does not make a number negative: `-0` is accepted for an unsigned field.
  EXPECT_EQ(read_value<std::uint64_t>(value("-0")).value(), 0u);
  EXPECT_EQ(read_value<std::string>(value("true")).error(), "invalid type: boolean `true`, expected a string");
}

TEST(Codec, PrettyFormKeepsNonAsciiAndHasNoTrailingNewline) {
  Inner a{"été \"x\"\x01", 1};
  std::vector<Inner> list{a};
  EXPECT_EQ(write_pretty(list), "[\n  {\n    \"name\": \"été \\\"x\\\"\\u0001\",\n    \"count\": 1\n  }\n]");
  // An empty list stays on one line, with no break between the brackets.
  EXPECT_EQ(write_pretty(std::vector<Inner>{}), "[]");
  // Invalid UTF-8 in a text never makes a file unwritable.
  EXPECT_EQ(write_compact(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(Codec, AnOmittableKeyIsWrittenOnlyWithAValue) {
  struct Case {
    Reply reply;
    std::string compact;
    std::string pretty;
  };
  // Presence decides, not the value: a `tail` of 0 and an empty `lead` are both written, while an
  // unset one leaves neither a null nor a stray comma. The four rows cover neither key, each one
  // alone, and both together.
  const Case cases[] = {
      {{{}, "u", {}}, R"({"url":"u"})", "{\n  \"url\": \"u\"\n}"},
      {{"a", "u", {}}, R"({"lead":"a","url":"u"})", "{\n  \"lead\": \"a\",\n  \"url\": \"u\"\n}"},
      {{{}, "u", 0u}, R"({"url":"u","tail":0})", "{\n  \"url\": \"u\",\n  \"tail\": 0\n}"},
      {{"", "u", 7u}, R"({"lead":"","url":"u","tail":7})", "{\n  \"lead\": \"\",\n  \"url\": \"u\",\n  \"tail\": 7\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(c.reply), c.compact);
    EXPECT_EQ(write_pretty(c.reply), c.pretty);
    // The direct writer and the route through a `Json` tree must give the same bytes, so both are
    // held against one expected text.
    EXPECT_EQ(dump_compact(to_json(c.reply)), c.compact);
    // Reading the compact text back closes the circle: a key that was left out must return as
    // unset, and an empty string or 0 as a set value.
    auto back = read_text<Reply>(c.compact);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->lead, c.reply.lead);
    EXPECT_EQ(back->tail, c.reply.tail);
  }
  // Read like an optional key: null is none too, and the url stays required.
  auto nulls = read_value<Reply>(value(R"({"lead":null,"url":"u","tail":null})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->lead);
  EXPECT_FALSE(nulls->tail);
  EXPECT_EQ(read_value<Reply>(value(R"({"lead":"a"})")).error(), "missing field `url`");
  RecordCatalogue catalogue;
  // Called for its effect on the catalogue; the returned description is not needed, since the
  // record's line is read from `lines()` next.
  catalogue.type_of<Reply>();
  EXPECT_EQ(catalogue.lines(),
            std::vector<std::string>{R"({"record":"Reply","fields":[{"key":"lead","presence":"omittable","type":{"optional":"string"}},)"
                                     R"({"key":"url","presence":"required","type":"string"},)"
                                     R"({"key":"tail","presence":"omittable","type":{"optional":"u32"}}]})"});
}

TEST(Codec, CatalogueDescribesEachRecordOnceWithItsKeysAndTypes) {
  RecordCatalogue catalogue;
  // The description only refers to the record by name, wrapped in its optional and array layers.
  // The field list goes to `lines()`.
  EXPECT_EQ(dump_compact(catalogue.type_of<std::optional<std::vector<Sample>>>()),
            R"({"optional":{"array":{"record":"Sample"}}})");
  // `Inner` was already reached through the `inners` field of `Sample`, so asking for it again
  // must not add a second line below.
  EXPECT_EQ(dump_compact(catalogue.type_of<Inner>()), R"({"record":"Inner"})");
  EXPECT_EQ(dump_compact(catalogue.type_of<Usize>()), R"("usize")");
  EXPECT_EQ(dump_compact(catalogue.type_of<Json>()), R"("json")");
  // Four calls leave just two lines. `Usize` and `Json` are described by a plain name and add
  // none, and the enum `Color` is spelled out inside the field that uses it. The line for `Inner`
  // is expected before that of `Sample`, although `Sample` was requested first.
  EXPECT_EQ(catalogue.lines(),
            (std::vector<std::string>{
                R"({"record":"Inner","fields":[{"key":"name","presence":"required","type":"string"},)"
                R"({"key":"count","presence":"required","type":"u32"}]})",
                R"({"record":"Sample","fields":[{"key":"id","presence":"required","type":"string"},)"
                R"({"key":"color","presence":"required","type":{"enum":["red","greenBlue"]}},)"
                R"({"key":"note","presence":"optional","type":{"optional":"string"}},)"
                R"({"key":"small","presence":"required","type":"i32"},)"
                R"({"key":"inners","presence":"required","type":{"array":{"record":"Inner"}}},)"
                R"({"key":"flag","presence":"defaulted","type":"bool"},)"
                R"({"key":"label","presence":"defaulted","type":"string"}]})"}));
}

}  // namespace
}  // namespace bv
