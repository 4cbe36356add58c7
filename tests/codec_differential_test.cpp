// The codec writes JSON text itself. These tests hold its output, compact and pretty, byte for
// byte to nlohmann-json's dump of the same value as a JSON tree, for every record kind: each
// record is filled field by field from its own declaration with values that stress the writer
// (escapes, non-ASCII and invalid UTF-8 text, integer extremes, floating-point forms, absent
// optionals, empty and nested lists, free JSON values), and the shared sample records are
// written too. The record kinds are checked in the four codec_differential_*_records_test.cpp
// files.
//
// A new record goes into the list of one of those files; the last test here fails while a
// declared record is missing from all of them.

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/codec_differential.hpp"
#include "tests/support/active_task_samples.hpp"

namespace bv::codec_differential {

const std::vector<std::string>& texts() {
  static const std::vector<std::string> t{
      "",
      "plain",
      "src/main.rs",
      "quote \" backslash \\ slash /",
      "ends with a backslash\\",
      "lines\nand\ttabs\r\b\f",
      std::string("nul \0 and \x01\x1f\x7f", 13),
      "a\": \"b",                              // a key and a value look-alike
      "\n    \"x\": 1",                       // pretty text inside a text
      "été – 日本語 – 🙂",
      "\xff\xfe invalid",                    // invalid UTF-8
      "cut \xe2\x82",                        // a sequence cut short at the end
      "overlong \xc0\xaf and surrogate \xed\xa0\x80",
      "\xf4\x90\x80\x80 above U+10FFFF",
      std::string(300, 'x'),
  };
  return t;
}

Json json_value(Picker& p) {
  switch (p.next(9)) {
    case 0: return nullptr;
    case 1: return Json::object();
    case 2: return Json::array();
    case 3: return -12;
    case 4: return 2.5e-7;
    case 5: return texts()[p.next(texts().size())];
    case 6: return Json::parse(R"({"b":[1,{"a":null,"x y":[true,false]}],"a":{},"k\"q":"v: w","n":[[],[{}]]})");
    case 7: return Json::parse(R"([1.0,-0.0,1e300,18446744073709551615,-9223372036854775808,"t"])");
    default: return Json{{"only", texts()[p.next(texts().size())]}};
  }
}

namespace {
std::string reference_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string reference_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
}  // namespace

void expect_same_bytes_of(const Json& tree, const std::string& compact, const std::string& pretty,
                          std::string_view what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(compact, reference_compact(tree));
  EXPECT_EQ(pretty, reference_pretty(tree));
  EXPECT_EQ(compact_from_pretty(pretty), compact);
}

namespace {

TEST(CodecDifferential, SampleRecordsWriteTheBytesOfTheTreeDump) {
  expect_same_bytes(test::sample_work_plan(), "work plan");
  expect_same_bytes(test::sample_feedback_work_plan(), "feedback work plan");
  expect_same_bytes(test::sample_signal(), "feedback signal");
  expect_same_bytes(test::sample_step(), "step");
  expect_same_bytes(test::sample_command(), "command");
}

TEST(CodecDifferential, FreeJsonValuesAndScalars) {
  for (std::uint64_t seed = 1; seed <= 64; ++seed) {
    Picker p{seed};
    Json v = json_value(p);
    SCOPED_TRACE(reference_compact(v));
    EXPECT_EQ(dump_compact(v), reference_compact(v));
    EXPECT_EQ(dump_pretty(v), reference_pretty(v));
    EXPECT_EQ(compact_from_pretty(dump_pretty(v)), dump_compact(v));
  }
  for (const auto& t : texts()) expect_same_bytes(t, "text");
  Picker p{7};
  for (int i = 0; i < 40; ++i) {
    expect_same_bytes(make<double>(p), "double");
    expect_same_bytes(make<std::int64_t>(p), "i64");
    expect_same_bytes(make<std::uint8_t>(p), "u8");
  }
}

// Every record a header declares is checked by one of the record files.
TEST(CodecDifferential, TheListHoldsEveryDeclaredRecord) {
  std::set<std::string> listed;
  for (const auto& names : {task_record_names(), core_record_names(), control_plane_record_names(), github_record_names()}) {
    listed.insert(names.begin(), names.end());
  }
  const std::regex declaration(R"re(^\s*static constexpr std::string_view record_name = "(\w+)";)re");
  const std::filesystem::path root = BRIMVALE_SOURCE_DIR;
  for (const char* top : {"core", "automation", "desktop"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      const auto& path = entry.path();
      if (path.extension() != ".hpp" || path.native().find("node_modules") != std::string::npos) continue;
      std::ifstream in(path);
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, declaration)) continue;
        EXPECT_TRUE(listed.contains(m[1].str()))
            << m[1] << " (" << path.lexically_relative(root).native() << ") is missing from the records the tests check";
      }
    }
  }
}

}  // namespace
}  // namespace bv::codec_differential
