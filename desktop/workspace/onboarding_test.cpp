/*
 * Checks the onboarding profile in layers. Pure tests feed values straight into normalisation and
 * migration, the reading test puts texts into a temporary data directory and reads them in this
 * process, and the command tests go through `onboarding_get` and `onboarding_save`. Results are
 * mostly compared as compact JSON text, so key order and the exact wording of errors count as part
 * of the contract. The default profile text is the common base: cases start from it, change a few
 * keys and state what should come out.
 */
#include "desktop/workspace/onboarding.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// Serves both as the expected output for a missing file and as the seed of `valid_profile`, so a
// changed default or a reordered field has to be changed here too. It is already in normal form:
// "bringYourOwn" goes with ["codex"], which is why several legacy inputs below collapse back to
// exactly this text.
constexpr std::string_view kDefaultCompact =
    R"({"version":1,"engagementMode":"existingProject","role":"aiSoftwareEngineer","specialization":"unspecified",)"
    R"("techStacks":[],"mission":"Review this project and propose a safe first implementation plan.",)"
    R"("aiProviderMode":"bringYourOwn","cloudProviders":["codex"],"preferredIntegrations":[],)"
    R"("autonomyLevel":"planAndAsk","updatedAt":0})";

// A template because the command tests hold a TempHome and the direct reading test a TempDataDir;
// `data_dir()` is what it needs from either.
template <class Home>  // a test::TempHome or a test::TempDataDir
fs::path profile_file(const Home& home) { return home.data_dir() / "onboarding-profile.json"; }

// Parses afresh on each call, so a case may change or erase keys without affecting the next. The
// ordered JSON type keeps the keys in the text's order, so an unchanged profile dumps back to the
// default text byte for byte.
J valid_profile() { return J::parse(kDefaultCompact); }

// ---- normalisation ----------------------------------------------------------------------------

TEST(OnboardingNormalize, Rules) {
  // A case states differences, not whole profiles: `input` edits a default profile, and `expected`
  // then edits a copy of that edited input. An empty `expected` therefore claims that normalising
  // leaves the input as it is, as for the 5000-character mission, which has no length limit.
  struct Case {
    std::string name;
    std::function<void(OnboardingProfile&)> input;
    std::function<void(OnboardingProfile&)> expected;  // applied to the same input
  };
  using P = OnboardingProfile;
  // The thirty names are distinct, "s0" to "s29", so that the limit and not the removal of
  // duplicates shortens the list: "s0" to "s23" remain.
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("s" + std::to_string(i));
  // In the stacks case, " Rust " and "Rust" become equal once trimmed and leave one entry, the
  // empty text is dropped, and "rust" stays because the comparison respects case. "Go" is
  // surrounded by a no-break space and an em space, so trimming has to know Unicode white space
  // and not just ASCII.
  const std::vector<Case> cases = {
      {"default unchanged", [](P&) {}, [](P&) {}},
      {"version forced to 1", [](P& p) { p.version = 7; }, [](P& p) { p.version = 1; }},
      {"stacks trimmed, distinct by exact text",
       [](P& p) { p.tech_stacks = {" Rust ", "Rust", "", "rust", "\u00a0Go\u2003"}; },
       [](P& p) { p.tech_stacks = {"Rust", "rust", "Go"}; }},
      {"stacks keep the first 24", [&](P& p) { p.tech_stacks = thirty; },
       [&](P& p) { p.tech_stacks.assign(thirty.begin(), thirty.begin() + 24); }},
      {"mission trimmed", [](P& p) { p.mission = "  Ship it.\n"; }, [](P& p) { p.mission = "Ship it."; }},
      {"blank mission, existing project", [](P& p) { p.mission = " \t "; },
       [](P& p) { p.mission = "Review this project and propose a safe first implementation plan."; }},
      {"blank mission, from scratch",
       [](P& p) {
         // The default mission depends on the engagement mode, so this case sets both; the
         // previous case covers the text for an existing project.
         p.engagement_mode = EngagementMode::startFromScratch;
         p.mission = "";
       },
       [](P& p) { p.mission = "Design a new product from scratch and recommend a practical first architecture."; }},
      {"long mission kept", [](P& p) { p.mission = std::string(5000, 'm'); }, [](P&) {}},
      {"claude alone becomes codex under bringYourOwn",
       [](P& p) { p.cloud_providers = {CloudAiProviderId::claude}; },
       [](P& p) { p.cloud_providers = {CloudAiProviderId::codex}; }},
      {"claude alone becomes empty under brimvaleCredits",
       [](P& p) {
         // The mode decides what an emptied list becomes. Claude is dropped in both modes, but
         // ["codex"] is filled in under bringYourOwn, while here the list may stay empty.
         p.ai_provider_mode = AiProviderMode::brimvaleCredits;
         p.cloud_providers = {CloudAiProviderId::claude};
       },
       [](P& p) { p.cloud_providers = {}; }},
      {"codex repeated once",
       [](P& p) {
         // Set to brimvaleCredits so that the single codex in the result comes from the input's
         // repeated entries and not from the value that bringYourOwn fills in.
         p.ai_provider_mode = AiProviderMode::brimvaleCredits;
         p.cloud_providers = {CloudAiProviderId::claude, CloudAiProviderId::codex, CloudAiProviderId::codex};
       },
       [](P& p) { p.cloud_providers = {CloudAiProviderId::codex}; }},
      {"integrations distinct in first order",
       [](P& p) {
         // The first occurrence fixes the place: jira, github, jira, gitlab, github gives jira,
         // github, gitlab. A sorted result would put github first and fail.
         p.preferred_integrations = {IntegrationPreference::jira, IntegrationPreference::github,
                                     IntegrationPreference::jira, IntegrationPreference::gitlab,
                                     IntegrationPreference::github};
       },
       [](P& p) {
         p.preferred_integrations = {IntegrationPreference::jira, IntegrationPreference::github,
                                     IntegrationPreference::gitlab};
       }},
      {"updatedAt kept without stamping", [](P& p) { p.updated_at = 42; }, [](P&) {}},
  };
  for (const auto& c : cases) {
    OnboardingProfile in;
    c.input(in);
    // Copied after `input` has run, so `expected` starts from the edited profile and not from the
    // default.
    OnboardingProfile want = in;
    c.expected(want);
    OnboardingProfile got = normalize_onboarding_profile(in, false);
    EXPECT_EQ(write_compact(got), write_compact(want)) << c.name;
    // A second pass must change nothing, since a stored profile is normalised again at every read.
    // The two profiles are compared as values here, not as text.
    EXPECT_EQ(normalize_onboarding_profile(got, false), got) << c.name << " (idempotent)";
  }
  // The clock is read again after the stamp was taken, so the stamp may lie slightly behind it;
  // the margin of 5 allows for that. A stamp left at the default 0 fails.
  OnboardingProfile stamped = normalize_onboarding_profile(OnboardingProfile{}, true);
  EXPECT_GE(stamped.updated_at, unix_timestamp() - 5);
}

// ---- migration ---------------------------------------------------------------------------------

TEST(OnboardingMigration, RewritesLegacyProviderValuesOnly) {
  // Pairs of input and migrated text. A key that is present with null still counts as present, so
  // "hostedProvider": null also brings in "mode", which lands between "hostedProvider" and "zzz",
  // in sorted position. Matching respects case: "BringYourOwn" is unknown and gets rewritten,
  // while "Claude" in the provider array stays. Three old names turn into three times "codex", as
  // removing repeats is left to normalisation, and "gemini" stays for the typed read to reject.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"hostedProvider":"codex"})", R"({"hostedProvider":"codex","mode":"bringYourOwn"})"},
      {R"({"aaa":1,"hostedProvider":null,"zzz":2})", R"({"aaa":1,"hostedProvider":null,"mode":"bringYourOwn","zzz":2})"},
      {R"({"hostedProvider":"openai","mode":"brimvaleCredits"})", R"({"hostedProvider":"codex","mode":"brimvaleCredits"})"},
      {R"({"mode":"byok"})", R"({"mode":"bringYourOwn"})"},
      {R"({"mode":"BringYourOwn"})", R"({"mode":"bringYourOwn"})"},
      {R"({"mode":5})", R"({"mode":5})"},
      {R"({"aiProviderMode":"openai"})", R"({"aiProviderMode":"bringYourOwn"})"},
      {R"({"aiProviderMode":"brimvaleCredits"})", R"({"aiProviderMode":"brimvaleCredits"})"},
      {R"({"aiProviderMode":null})", R"({"aiProviderMode":null})"},
      {R"({"hostedProvider":"claude","mode":"x"})", R"({"hostedProvider":"codex","mode":"bringYourOwn"})"},
      {R"({"hostedProvider":{"claude":null}})", R"({"hostedProvider":{"claude":null},"mode":"bringYourOwn"})"},
      {R"({"cloudProviders":["openai","claude","anthropic","codex","gemini","Claude",3]})",
       R"({"cloudProviders":["codex","codex","codex","codex","gemini","Claude",3]})"},
      {R"({"cloudProviders":"claude"})", R"({"cloudProviders":"claude"})"},
      {R"(["openai"])", R"(["openai"])"},
      {R"("claude")", R"("claude")"},
  };
  // The node is edited in place and then dumped, so the comparison also shows that untouched keys
  // and values of other kinds came through unchanged.
  for (const auto& [in, out] : cases) {
    auto node = json::parse(in, json::ParseMode::Value).value();
    migrate_legacy_ai_provider_json(node);
    EXPECT_EQ(dump_compact(json::to_nlohmann(node)), out) << in;
  }
}

// ---- reading the stored file ------------------------------------------------------------------

TEST(OnboardingRead, MissingFileIsTheDefaultAndCreatesNothing) {
  test::TempHome home;
  // The argument object holds a key the command does not know, which must not make it fail. The
  // raw output is compared, so the key order of the default is checked as well.
  EXPECT_EQ(test::invoke_once("onboarding_get", R"({"any":1})").out, kDefaultCompact);
  // Tests the directory and not just the file: a read must not create the data directory as a side
  // effect either.
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

// When several things are wrong, the order of checks decides which message appears. Values that
// are present are read in sorted key order and the first bad one is reported; missing fields are
// looked at after that, in declaration order. The cases with two faults pin this down.
TEST(OnboardingRead, StoredValuesMigrateNormaliseAndFailInSortedKeyOrder) {
  test::TempDataDir home;
  const std::string prefix = "failed to parse onboarding profile: ";
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // an error text, or the compact profile read
  };
  // `with` and `expect_profile` build their text in the same way from the default profile; the two
  // names mark which side of a case is the stored text and which the profile expected back.
  auto with = [](std::function<void(J&)> change) {
    J p = valid_profile();
    change(p);
    return p.dump();
  };
  auto expect_profile = [](std::function<void(J&)> change) {
    J p = valid_profile();
    change(p);
    return p.dump();
  };
  // Syntax errors carry a line and column; typed errors do not, as the typed read works on the
  // migrated object and no longer on the text. An enumeration may also be written as a map with
  // one key, so {"backend": null} reads as "backend". An array is read by position in declaration
  // order and needs exactly 11 elements: ten report the length found, twelve report surplus
  // elements, and eleven give a full profile.
  const std::vector<Case> cases = {
      {"empty file", "", prefix + "EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", "{\"mission\":\"\xff\"}", "failed to read onboarding profile: stream did not contain valid UTF-8"},
      {"syntax error has a position", "{\n  \"version\": 1,\n}", prefix + "trailing comma at line 3 column 1"},
      {"not an object", "5", prefix + "invalid type: integer `5`, expected struct OnboardingProfile"},
      {"legacy provider mode", with([](J& p) { p["aiProviderMode"] = "openai"; }), expect_profile([](J&) {})},
      {"legacy cloud providers", with([](J& p) { p["cloudProviders"] = {"openai", "anthropic", "claude"}; }),
       expect_profile([](J&) {})},
      {"unknown cloud provider",
       with([](J& p) { p["cloudProviders"] = {"gemini"}; }),
       prefix + "unknown variant `gemini`, expected `codex` or `claude`"},
      {"stored profile is normalised",
       with([](J& p) {
         // Several rules meet here: the version goes back to 1, and the blank mission takes the
         // default of the startFromScratch mode set two lines below, not that of the default mode.
         p["version"] = 7;
         p["techStacks"] = {" Rust ", "Rust", "", "rust"};
         p["mission"] = "  ";
         p["engagementMode"] = "startFromScratch";
         // A value other than 0 shows that reading does not stamp: 99 must come back as 99.
         p["updatedAt"] = 99;
       }),
       expect_profile([](J& p) {
         p["engagementMode"] = "startFromScratch";
         p["techStacks"] = {"Rust", "rust"};
         p["mission"] = "Design a new product from scratch and recommend a practical first architecture.";
         p["updatedAt"] = 99;
       })},
      {"role missing", with([](J& p) { p.erase("role"); }), prefix + "missing field `role`"},
      {"role unknown", with([](J& p) { p["role"] = "architect"; }),
       prefix + "unknown variant `architect`, expected `aiSoftwareEngineer`"},
      {"autonomyLevel reported before version",
       with([](J& p) {
         // Two bad values at once: 256 is one above the largest u8, and "yolo" is no known level.
         // "version" is declared first, but "autonomyLevel" sorts before it, so its message is the
         // one expected.
         p["version"] = 256;
         p["autonomyLevel"] = "yolo";
       }),
       prefix +
           "unknown variant `yolo`, expected one of `manualAssistant`, `planAndAsk`, `approvedExecution`, "
           "`autonomousWithinPolicy`"},
      {"version out of range", with([](J& p) { p["version"] = 256; }),
       prefix + "invalid value: integer `256`, expected u8"},
      {"a bad value wins over a missing key",
       with([](J& p) {
         // The missing engagementMode goes unreported, because the bad specialization is met while
         // the present values are still being read.
         p.erase("engagementMode");
         p["specialization"] = "ops";
       }),
       prefix + "unknown variant `ops`, expected one of `backend`, `frontend`, `fullStack`, `devOps`, `qa`, `data`, "
                "`mobile`, `unspecified`"},
      {"first missing key in declaration order",
       with([](J& p) {
         // Both fields are absent, and the message names engagementMode, the second declared
         // field, not updatedAt, the last one.
         p.erase("updatedAt");
         p.erase("engagementMode");
       }),
       prefix + "missing field `engagementMode`"},
      {"enumeration of the wrong kind", with([](J& p) { p["engagementMode"] = 5; }),
       prefix + "invalid type: integer `5`, expected string or map"},
      {"list of the wrong kind", with([](J& p) { p["techStacks"] = "rust"; }),
       prefix + "invalid type: string \"rust\", expected a sequence"},
      {"enumeration as a one-key map", with([](J& p) { p["specialization"] = {{"backend", nullptr}}; }),
       expect_profile([](J& p) { p["specialization"] = "backend"; })},
      {"repeated key keeps its last value",
       R"({"version":1,"engagementMode":"existingProject","role":"aiSoftwareEngineer","specialization":"qa",)"
       R"("specialization":"data","techStacks":[],"mission":"m","aiProviderMode":"bringYourOwn",)"
       R"("cloudProviders":[],"preferredIntegrations":[],"autonomyLevel":"planAndAsk","updatedAt":0,"hostedProvider":"x"})",
       expect_profile([](J& p) {
         // The later of the two specialization values wins. The stored text also has an empty
         // cloudProviders list under bringYourOwn, which normalisation fills with "codex", so the
         // default's list stands in the expected text without a change here. The extra
         // "hostedProvider" is no field of the profile and leaves no trace.
         p["specialization"] = "data";
         p["mission"] = "m";
       })},
      {"array of ten", R"([1,"existingProject","aiSoftwareEngineer","unspecified",[],"m","bringYourOwn",["codex"],[],"planAndAsk"])",
       prefix + "invalid length 10, expected struct OnboardingProfile with 11 elements"},
      {"array of twelve",
       R"([1,"existingProject","aiSoftwareEngineer","unspecified",[],"m","bringYourOwn",["codex"],[],"planAndAsk",0,0])",
       prefix + "invalid length 12, expected fewer elements in array"},
      {"array of eleven",
       R"([1,"existingProject","aiSoftwareEngineer","qa",["C"],"m","brimvaleCredits",[],["jira"],"manualAssistant",3])",
       R"({"version":1,"engagementMode":"existingProject","role":"aiSoftwareEngineer","specialization":"qa",)"
       R"("techStacks":["C"],"mission":"m","aiProviderMode":"brimvaleCredits","cloudProviders":[],)"
       R"("preferredIntegrations":["jira"],"autonomyLevel":"manualAssistant","updatedAt":3})"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so nothing of the previous case's text remains.
    test::write_file(profile_file(home), c.text);
    auto r = read_onboarding_profile();
    // Success and failure fold into one text, so a case expecting an error also fails when the
    // read succeeds, and the other way round.
    EXPECT_EQ(r ? write_compact(*r) : r.error(), c.expected) << c.name;
    EXPECT_EQ(test::read_file(profile_file(home)), c.text) << c.name << ": the file is never rewritten by reading";
  }
}

// ---- the commands ---------------------------------------------------------------------------

TEST(OnboardingCommands, SaveNormalisesStampsAndWritesThePrettyFile) {
  test::TempHome home;
  test::Invoker inv;
  J profile = valid_profile();
  profile["version"] = 7;
  profile["engagementMode"] = "startFromScratch";
  profile["specialization"] = "fullStack";
  profile["techStacks"] = {" Rust ", "Rust", "", "rust"};
  profile["mission"] = "   ";
  // Claude is still a valid value for the typed read, so the argument is accepted, and
  // normalisation then turns the list into ["codex"].
  profile["cloudProviders"] = {"claude"};
  profile["preferredIntegrations"] = {"github", "jira", "github"};
  profile["autonomyLevel"] = "approvedExecution";
  profile["hostedProvider"] = "codex";  // unknown to the record: ignored
  // A reply holds either "ok" or "error". After a failure, "ok" gives null, so the assertion below
  // stops the test before the fields are used.
  J saved = inv.call("onboarding_save", {{"profile", profile}})["ok"];
  ASSERT_TRUE(saved.is_object()) << saved;
  // The stamp cannot be known beforehand, so it is taken from the reply and put into both expected
  // texts; the file must therefore hold the same stamp as the reply.
  const std::uint64_t at = saved["updatedAt"];
  EXPECT_GE(at, unix_timestamp() - 5);
  EXPECT_EQ(saved.dump(),
            R"({"version":1,"engagementMode":"startFromScratch","role":"aiSoftwareEngineer","specialization":"fullStack",)"
            R"("techStacks":["Rust","rust"],)"
            R"("mission":"Design a new product from scratch and recommend a practical first architecture.",)"
            R"("aiProviderMode":"bringYourOwn","cloudProviders":["codex"],"preferredIntegrations":["github","jira"],)"
            R"("autonomyLevel":"approvedExecution","updatedAt":)" +
                std::to_string(at) + "}");
  // The file differs from the reply in layout alone: two spaces per level, one list element per
  // line and no newline after the last brace.
  EXPECT_EQ(test::read_file(profile_file(home)),
            "{\n"
            "  \"version\": 1,\n"
            "  \"engagementMode\": \"startFromScratch\",\n"
            "  \"role\": \"aiSoftwareEngineer\",\n"
            "  \"specialization\": \"fullStack\",\n"
            "  \"techStacks\": [\n"
            "    \"Rust\",\n"
            "    \"rust\"\n"
            "  ],\n"
            "  \"mission\": \"Design a new product from scratch and recommend a practical first architecture.\",\n"
            "  \"aiProviderMode\": \"bringYourOwn\",\n"
            "  \"cloudProviders\": [\n"
            "    \"codex\"\n"
            "  ],\n"
            "  \"preferredIntegrations\": [\n"
            "    \"github\",\n"
            "    \"jira\"\n"
            "  ],\n"
            "  \"autonomyLevel\": \"approvedExecution\",\n"
            "  \"updatedAt\": " +
                std::to_string(at) + "\n}");
  // Reading normalises again but does not stamp, so the stored profile comes back equal, updatedAt
  // included.
  EXPECT_EQ(inv.call("onboarding_get")["ok"], saved);

  // Under managed credits claude leaves an empty list, written as [].
  profile["aiProviderMode"] = "brimvaleCredits";
  profile["mission"] = "Ünïcode mission";
  J credits = inv.call("onboarding_save", {{"profile", profile}})["ok"];
  EXPECT_EQ(credits["cloudProviders"], J::array());
  std::string stored = test::read_file(profile_file(home));
  EXPECT_NE(stored.find("  \"cloudProviders\": [],\n"), std::string::npos);
  EXPECT_NE(stored.find("\"mission\": \"Ünïcode mission\""), std::string::npos);
}

// Migration belongs to the stored file. The same "openai" mode that the reader turns into
// bringYourOwn is an error when it arrives as an argument, because arguments go to the typed read
// unchanged.
TEST(OnboardingCommands, ArgumentsAreNotMigratedAndBadOnesWriteNothing) {
  test::TempHome home;
  test::Invoker inv;
  const std::string prefix = "invalid args `profile` for command `onboarding_save`: ";
  const std::vector<std::pair<std::function<void(J&)>, std::string>> cases = {
      {[](J& p) { p["aiProviderMode"] = "openai"; },
       "unknown variant `openai`, expected `brimvaleCredits` or `bringYourOwn`"},
      {[](J& p) { p["cloudProviders"] = {"anthropic"}; }, "unknown variant `anthropic`, expected `codex` or `claude`"},
      {[](J& p) { p.erase("role"); }, "missing field `role`"},
      {[](J& p) {
         // Both values have the wrong kind; the message is about the integer 1 of autonomyLevel,
         // which sorts before version.
         p["version"] = "one";
         p["autonomyLevel"] = 1;
       },
       "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& [change, message] : cases) {
    J p = valid_profile();
    change(p);
    EXPECT_EQ(inv.call("onboarding_save", {{"profile", p}})["error"], prefix + message);
  }
  EXPECT_EQ(inv.call("onboarding_save")["error"],
            prefix + "command onboarding_save missing required key profile");
  // Checked once after the whole series: had one of the rejected calls got as far as writing, the
  // file would exist.
  EXPECT_FALSE(fs::exists(profile_file(home)));
}

}  // namespace
}  // namespace bv
