/*
 * Tests the AI provider from two sides: the parsers of the Codex files are called directly with
 * tables of text, while the commands are invoked by name with JSON arguments and their answers
 * compared as JSON. A command test makes a TempHome before it invokes anything and, where a tool
 * is needed, a FakeCodex under it that is scripted before the call. Files written beforehand set
 * the starting state, and files read back afterwards show what a command stored. The concurrency
 * test adds several invokers and direct calls from threads of this process, all working on one
 * onboarding profile.
 */
#include "desktop/drafting/ai_provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/text.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "tests/support/fake_codex.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/stress.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::FakeCodex;
using test::TempHome;

// Encodes without padding, as tokens require. Three bytes become four characters: "Man" is 77, 97,
// 110, which splits into the 6-bit values 19, 22, 5, 46 and gives "TWFu".
std::string base64url(std::string_view in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as a sum because `in.size() - 2` would wrap round to a huge value for inputs shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts a byte above 127 could be negative as a char and would spoil the higher
    // bits of the group.
    const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(table[(n >> s) & 63]);
  }
  // One byte left over gives two characters, the second filled up with four zero bits: "M" becomes
  // "TQ".
  if (i + 1 == in.size()) {
    const unsigned n = (unsigned char)in[i] << 16;
    out.push_back(table[(n >> 18) & 63]);
    out.push_back(table[(n >> 12) & 63]);
  } else if (i + 2 == in.size()) {
    // Two bytes left over give three characters: "Ma" becomes "TWE". The 14-byte token header ends
    // this way and encodes to 16 + 3 = 19 characters.
    const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    for (int s = 18; s >= 6; s -= 6) out.push_back(table[(n >> s) & 63]);
  }
  return out;
}

// Joins header, claims and signature with dots. The signature is fixed text, since the expected
// facts depend on the claims in the middle part.
std::string token(const json& claims) { return base64url(R"({"alg":"none"})") + "." + base64url(claims.dump()) + ".sig"; }

// Takes the claims of the two tokens separately, so a case can put a claim in one of them and
// leave it out of the other.
std::string auth_json(const json& access, const json& identity) {
  return json{{"OPENAI_API_KEY", nullptr},
              {"tokens", {{"access_token", token(access)}, {"id_token", token(identity)}, {"refresh_token", "r"}}}}
      .dump();
}

// The default organisation comes second and its texts are padded with spaces. The expected "Second
// Org" and "org-second" therefore need both the `is_default` choice and the trimming.
const json kOrganizations = json::array({{{"id", "org-first"}, {"title", "First Org"}, {"is_default", false}},
                                         {{"id", " org-second "}, {"title", " Second Org "}, {"is_default", true}}});

TEST(CodexAccountFacts, ClaimsOfTheToolsTokens) {
  struct Case {
    std::string name;
    std::string text;
    CodexAccountFacts facts;
  };
  // The two tokens carry different e-mails, so the first case shows that the profile claim of the
  // access token wins over the identity token.
  const json profile = {{"https://api.openai.com/profile", {{"email", " dev@example.com "}}}, {"exp", 1900000000}};
  const json identity = {{"email", "id@example.com"}, {"https://api.openai.com/auth", {{"organizations", kOrganizations}}}};
  // Neither entry is marked as default, so the first is used. Its empty title must give no name,
  // while its id "a" is kept and "B" is not borrowed from the second.
  const json kTwoPlain = json::array({{{"id", "a"}, {"title", ""}}, {{"id", "b"}, {"title", "B"}}});
  // The expiry -5 is negative and "1" is text, so neither is accepted. The last two cases show
  // that undecodable tokens and text that is not JSON give empty facts instead of an error.
  const std::vector<Case> cases{
      {"named claims, second organisation default", auth_json(profile, identity),
       {"dev@example.com", "Second Org", "org-second", 1900000000}},
      {"identity e-mail when the profile has none, first organisation without a default",
       auth_json({{"exp", -5}}, {{"email", " id@example.com"}, {"https://api.openai.com/auth", {{"organizations", kTwoPlain}}}}),
       {"id@example.com", std::nullopt, "a", std::nullopt}},
      {"blank e-mails, exp as text", auth_json({{"https://api.openai.com/profile", {{"email", "  "}}}, {"exp", "1"}}, {{"email", 5}}),
       {}},
      {"tokens that do not decode", R"({"tokens":{"access_token":"x.!!!.y","id_token":7}})", {}},
      {"not JSON", "{", {}},
  };
  // The fields are compared one by one, so a failure shows which fact differs as well as the name
  // of the case.
  for (const auto& c : cases) {
    const auto facts = codex_account_from_auth_json(c.text);
    EXPECT_EQ(facts.email, c.facts.email) << c.name;
    EXPECT_EQ(facts.organization_name, c.facts.organization_name) << c.name;
    EXPECT_EQ(facts.organization_id, c.facts.organization_id) << c.name;
    EXPECT_EQ(facts.session_expires_at, c.facts.session_expires_at) << c.name;
  }
}

TEST(CodexConfigToml, TopLevelModel) {
  // Among the edge cases, the triple-quoted value loses three quotes on each side, an empty value
  // ends the search before the later `model` line, and the "\r" of a Windows line ending is
  // trimmed away with the spaces around "mini".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"model = \"gpt-5-codex\" # the default\n[profiles.x]\nmodel = \"other\"\n", "gpt-5-codex"},
      {"[tui]\nmodel = \"gpt-5\"\n", std::nullopt},
      {"# comment\nmodel_reasoning = \"high\"\n  model='o3'  \n", "o3"},
      {"model = \"\"\"gpt\"\"\"\n", "gpt"},
      {"model = \"\"\nmodel = \"later\"\n", std::nullopt},
      {"approval = never\nnot a setting\r\n  model=  mini  \r\n", "mini"},
      {"", std::nullopt},
  };
  for (const auto& [text, model] : cases) EXPECT_EQ(codex_default_model(text), model) << text;
}

TEST(CodexVersionWord, FirstWordWithADigit) {
  // In the last case a no-break space separates "codex" from "r7", so a split on ASCII spaces
  // alone would fail. Just leading "v"s are dropped: "vv2" gives "2", but "r7" keeps its "r".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"codex-cli 0.46.0", "0.46.0"}, {"Codex v1.2.0 (build x)", "1.2.0"}, {"vv2", "2"},
      {"codex cli", std::nullopt},    {"", std::nullopt},                   {"\tcodex\u00a0r7\n", "r7"},
  };
  for (const auto& [text, word] : cases) EXPECT_EQ(codex_version_word(text), word) << text;
}

TEST(CodexHome, EnvironmentThenHome) {
  TempHome home;
  {
    test::ScopedEnv set("CODEX_HOME", "/somewhere/codex");
    EXPECT_EQ(codex_home_dir(), fs::path("/somewhere/codex"));
  }
  // An empty CODEX_HOME counts as unset, so HOME decides. It stays empty for the last check, where
  // HOME is removed too and no directory is left to name.
  test::ScopedEnv empty("CODEX_HOME", "");
  EXPECT_EQ(codex_home_dir(), home.root() / ".codex");
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(codex_home_dir(), std::nullopt);
}

// Uses EXPECT because the ASSERT macros of GoogleTest cannot be used in a function that returns a
// value. After an unexpected exit code it therefore still parses the output, and the message shows
// that output.
json invoke_ok(std::string_view name, const json& args = json::object(), const std::map<std::string, std::string>& env = {}) {
  auto r = test::invoke_once(name, args.dump(), env);
  EXPECT_EQ(r.exit_code, 0) << name << ": " << r.out;
  return json::parse(r.out);
}

// A refused command exits with 1 and prints its error as one JSON string. Any other kind of JSON
// makes get<std::string> throw, which fails the test.
std::string invoke_error(std::string_view name, const json& args = json::object(),
                         const std::map<std::string, std::string>& env = {}) {
  auto r = test::invoke_once(name, args.dump(), env);
  EXPECT_EQ(r.exit_code, 1) << name << ": " << r.out;
  return json::parse(r.out).get<std::string>();
}

// The choice answered when nothing is stored; an `updatedAt` of 0 tells it apart from a saved one,
// which carries the time of the save.
const json kDefaultConfig = {{"version", 1}, {"mode", "bringYourOwn"}, {"hostedProvider", "codex"}, {"updatedAt", 0}};

TEST(AiProviderReadiness, NoToolInstalled) {
  // The temporary home does not hide a tool in a system location, and with such a tool the
  // expected installation entry would not appear.
  if (test::system_codex_present()) GTEST_SKIP() << "a Codex tool is installed in a system location";
  TempHome home;
  const auto r = invoke_ok("ai_provider_config_get");
  // The whole answer is compared, so a field added to the readiness or to its runtime details has
  // to be added here as well. The home path is reported although the directory need not exist.
  EXPECT_EQ(r, (json{{"config", kDefaultConfig},
                     {"status", "needsConfiguration"},
                     {"activeProvider", "codex"},
                     {"canDraftWithAi", false},
                     {"accountAuthenticated", false},
                     {"missing", {"Install or repair Codex CLI/Desktop before connecting Codex.",
                                  "Sign in to Codex with a ChatGPT account."}},
                     {"message", "AI account runtime needs connection before AI-backed proposals can run."},
                     {"runtimeDetails",
                      {{"runtimeName", "codex-cli"},
                       {"runtimeVersion", nullptr},
                       {"runtimeHomePath", (home.root() / ".codex").string()},
                       {"accountEmail", nullptr},
                       {"organizationName", nullptr},
                       {"organizationId", nullptr},
                       {"defaultModel", nullptr},
                       {"sessionExpiresAt", nullptr},
                       {"lastCall", nullptr}}}}));
  // Asking for the choice must not store the default.
  EXPECT_FALSE(fs::exists(home.data_dir() / "ai-provider-config.json"));
}

TEST(AiProviderReadiness, SignedInWithEveryRuntimeDetail) {
  TempHome home;
  FakeCodex fake(home.root());
  // The version line carries a leading "v" that the expected "0.46.0" lacks, so the version has to
  // pass through the word search.
  fake.script({{"version", {{"stdout", "codex-cli v0.46.0\n"}}}, {"loginStatus", {{"stdout", "Logged in using ChatGPT\n"}}}});
  test::write_file(fake.codex_home() / "auth.json",
                   auth_json({{"https://api.openai.com/profile", {{"email", "dev@example.com"}}}, {"exp", 1900000000}},
                             {{"https://api.openai.com/auth", {{"organizations", kOrganizations}}}}));
  // Holds a second `model` inside a table, which must not replace the top-level one.
  test::write_file(fake.codex_home() / "config.toml", "model = \"gpt-5-codex\" # chosen\n[profiles.a]\nmodel = \"x\"\n");
  // The record has an unknown field and no `tokens`. The answer has to drop the first and show the
  // second as null.
  test::write_file(home.data_dir() / "codex-runtime-last-call.json",
                   "{\n  \"completedAt\": 1700000000,\n  \"latencyMs\": 1234,\n  \"extra\": 1\n}");
  const auto r = invoke_ok("ai_provider_config_get");
  EXPECT_EQ(r, (json{{"config", kDefaultConfig},
                     {"status", "ready"},
                     {"activeProvider", "codex"},
                     {"canDraftWithAi", true},
                     {"accountAuthenticated", true},
                     {"missing", json::array()},
                     {"message", "Codex account runtime is ready for AI-backed implementation proposals."},
                     {"runtimeDetails",
                      {{"runtimeName", "codex-cli"},
                       {"runtimeVersion", "0.46.0"},
                       {"runtimeHomePath", fake.codex_home().string()},
                       {"accountEmail", "dev@example.com"},
                       {"organizationName", "Second Org"},
                       {"organizationId", "org-second"},
                       {"defaultModel", "gpt-5-codex"},
                       {"sessionExpiresAt", 1900000000},
                       {"lastCall", {{"completedAt", 1700000000}, {"latencyMs", 1234}, {"tokens", nullptr}}}}}}));
}

// The sign-in counts only when the status names ChatGPT, on either stream; the key order of the
// answer is the record's.
TEST(AiProviderReadiness, SignInLines) {
  TempHome home;
  FakeCodex fake(home.root());
  struct Case {
    json status;
    bool signed_in;
  };
  // The first case is signed in, but with an API key. The third prints the accepted line and exits
  // with 1, so the text alone is not enough: the command must succeed too.
  const std::vector<Case> cases{
      {{{"stdout", "Logged in using an API key - sk-proj-***\n"}}, false},
      {{{"stderr", "Logged in using ChatGPT\n"}}, true},
      {{{"stderr", "Logged in using ChatGPT\n"}, {"exit", 1}}, false},
  };
  for (const auto& c : cases) {
    fake.script({{"loginStatus", c.status}});
    // Called directly instead of through invoke_ok because the check of the key order needs the
    // raw text of the answer.
    auto r = test::invoke_once("ai_provider_config_get");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto answer = json::parse(r.out);
    EXPECT_EQ(answer["accountAuthenticated"], c.signed_in) << c.status.dump();
    EXPECT_EQ(answer["missing"], c.signed_in ? json::array() : json::array({"Sign in to Codex with a ChatGPT account."}));
    EXPECT_EQ(answer["status"], c.signed_in ? "ready" : "needsConfiguration");
    EXPECT_TRUE(r.out.starts_with(R"({"config":{"version":1,"mode":"bringYourOwn","hostedProvider":"codex","updatedAt":0},"status":)"))
        << r.out;
  }
}

// A stored choice that does not name Codex is answered without starting the tool.
TEST(AiProviderReadiness, StoredChoicesThatDoNotNameCodex) {
  TempHome home;
  FakeCodex fake(home.root());
  // With a signed-in tool at hand, an answer other than `ready` can come only from the stored
  // choice, and an empty call log shows that the tool was really left alone.
  fake.signed_in();
  struct Case {
    std::string stored;
    json answer;
  };
  // A case lists the keys it cares about, and just those are compared. The migrated choice checks
  // the config and the status alone. The version 3 in the second case comes back unchanged, since
  // reading does not force values as saving does.
  const std::vector<Case> cases{
      {R"({"version":1,"mode":"brimvaleCredits","hostedProvider":"codex","updatedAt":5})",
       {{"config", {{"version", 1}, {"mode", "brimvaleCredits"}, {"hostedProvider", "codex"}, {"updatedAt", 5}}},
        {"status", "unavailable"},
        {"activeProvider", "brimvale"},
        {"canDraftWithAi", false},
        {"accountAuthenticated", false},
        {"missing", {"Brimvale managed AI credits are not connected to a billing account yet."}},
        {"message", "Brimvale AI credits are planned, but this local build needs a connected account runtime first."},
        {"runtimeDetails", nullptr}}},
      {R"({"version":3,"mode":"bringYourOwn","hostedProvider":null,"updatedAt":6})",
       {{"config", {{"version", 3}, {"mode", "bringYourOwn"}, {"hostedProvider", nullptr}, {"updatedAt", 6}}},
        {"status", "needsConfiguration"},
        {"activeProvider", nullptr},
        {"canDraftWithAi", false},
        {"accountAuthenticated", false},
        {"missing", {"Choose Codex as the AI runtime."}},
        {"message", "AI account runtime needs connection before AI-backed proposals can run."},
        {"runtimeDetails", nullptr}}},
      // Older forms are migrated on reading: a provider without a mode, another provider name.
      {R"({"version":1,"hostedProvider":"openai","updatedAt":7,"legacy":true})",
       {{"config", {{"version", 1}, {"mode", "bringYourOwn"}, {"hostedProvider", "codex"}, {"updatedAt", 7}}},
        {"status", "ready"}}},
  };
  for (const auto& c : cases) {
    test::write_file(home.data_dir() / "ai-provider-config.json", c.stored);
    // Each case must see its own calls, because the migrated choice does start the tool.
    fake.clear_log();
    const auto r = invoke_ok("ai_provider_config_get");
    for (const auto& [key, value] : c.answer.items()) EXPECT_EQ(r[key], value) << c.stored << " " << key;
    if (c.answer["status"] != "ready") {
      EXPECT_TRUE(fake.calls().empty()) << c.stored;
    }
    // Migration changes the answer and not the file, which keeps its older form until the next
    // save.
    EXPECT_EQ(test::read_file(home.data_dir() / "ai-provider-config.json"), c.stored);
  }
}

TEST(AiProviderReadiness, DamagedFileIsReportedAndKept) {
  TempHome home;
  // The columns point at where reading stopped: the first text ends after 13 characters, and in
  // the last one the missing field is noticed at the closing brace, character 35.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{\"version\":1,", "failed to parse AI provider config: EOF while parsing an object at line 1 column 13"},
      {R"({"version":1,"mode":"bringYourOwn","mode":"bringYourOwn","updatedAt":1})",
       "failed to parse AI provider config: duplicate field `mode` at line 1 column 43"},
      {R"({"version":1,"mode":"bringYourOwn"})", "failed to parse AI provider config: missing field `updatedAt` at line 1 column 35"},
  };
  for (const auto& [stored, message] : cases) {
    test::write_file(home.data_dir() / "ai-provider-config.json", stored);
    EXPECT_EQ(invoke_error("ai_provider_config_get"), message);
    // The stored text must survive the error byte for byte, so a damaged choice is not lost by
    // looking at it.
    EXPECT_EQ(test::read_file(home.data_dir() / "ai-provider-config.json"), stored);
  }
}

json read_json(const fs::path& path) { return json::parse(test::read_file(path)); }

// Sends the credits mode, the Claude provider and a time of 5, which differ from the values that
// saving forces, so the stored file proves that each of them was replaced.
TEST(AiProviderSave, ForcedValuesOnboardingMirrorAndAudit) {
  TempHome home;
  FakeCodex fake(home.root());
  fake.signed_in();
  // Taken before the call as the lower bound for the new stamps. They may be equal to it, since
  // both can fall within the same second.
  const auto before = unix_timestamp();
  const auto r = invoke_ok("ai_provider_config_save",
                           {{"config", {{"version", 1}, {"mode", "brimvaleCredits"}, {"hostedProvider", "claude"}, {"updatedAt", 5}}}});
  const auto stored_text = test::read_file(home.data_dir() / "ai-provider-config.json");
  const auto stored = json::parse(stored_text);
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["mode"], "bringYourOwn");
  EXPECT_EQ(stored["hostedProvider"], "codex");
  const auto at = stored["updatedAt"].get<std::uint64_t>();
  EXPECT_GE(at, before);
  // Fixes the exact form of the file: two-space indentation, the order of the keys and no line
  // break at the end.
  EXPECT_EQ(stored_text, "{\n  \"version\": 1,\n  \"mode\": \"bringYourOwn\",\n  \"hostedProvider\": \"codex\",\n  \"updatedAt\": " +
                             std::to_string(at) + "\n}");
  EXPECT_EQ(r["config"], stored);
  EXPECT_EQ(r["status"], "ready");

  const auto profile = read_json(home.data_dir() / "onboarding-profile.json");
  EXPECT_EQ(profile["aiProviderMode"], "bringYourOwn");
  EXPECT_EQ(profile["cloudProviders"], json::array({"codex"}));
  EXPECT_GE(profile["updatedAt"].get<std::uint64_t>(), before);

  const auto events = read_json(home.data_dir() / "audit-events.json");
  // The data directory was new, so one save must leave exactly one event.
  ASSERT_EQ(events.size(), 1u);
  // The id holds the stored stamp followed by a number, which is matched by pattern because its
  // value is not fixed.
  EXPECT_TRUE(std::regex_match(events[0]["id"].get<std::string>(),
                               std::regex("ai-provider-config-" + std::to_string(at) + "-[0-9]+")));
  EXPECT_EQ(events[0]["kind"], "policyUpdated");
  EXPECT_EQ(events[0]["message"], "Updated AI provider setup to account runtime Codex.");
  EXPECT_EQ(events[0]["createdAt"], at);
  EXPECT_EQ(events[0]["workspaceId"], nullptr);
  EXPECT_EQ(events[0]["planId"], nullptr);
  EXPECT_EQ(events[0]["actionId"], nullptr);

  // Without hostedProvider, and in the array form, the save is accepted too.
  EXPECT_EQ(invoke_ok("ai_provider_config_save", {{"config", {{"version", 0}, {"mode", "bringYourOwn"}, {"updatedAt", 1}}}})["config"]["hostedProvider"],
            "codex");
  // In the array form the fields go by position: version, mode, hosted provider, updated time.
  EXPECT_EQ(invoke_ok("ai_provider_config_save", {{"config", {1, "bringYourOwn", nullptr, 2}}})["config"]["version"], 1);
}

// The onboarding profile has other writers: saves of the AI provider, in other processes and in
// this one, run while other threads change the profile's mission. Each writer changes the
// profile as it is stored at that moment, so the mission keeps every word that was added.
TEST(AiProviderSave, ConcurrentWritersOfTheOnboardingProfileLoseNoChange) {
  TempHome home;
  FakeCodex fake(home.root());
  fake.signed_in();
  // The first two counts vary with the stress setting; the checks at the end are computed from
  // them and hold for either size.
  constexpr int kProcesses = test::stress_size(6, 3);
  constexpr int kCalls = test::stress_size(8, 3);
  constexpr int kSavingThreads = 2;
  constexpr int kWriters = 3;
  std::vector<std::unique_ptr<test::Invoker>> invokers;
  for (int p = 0; p < kProcesses; ++p) invokers.push_back(std::make_unique<test::Invoker>());

  // Counts the savers that have not finished. It starts at the full number, so the mission writers
  // keep going even if they run before the first saver does.
  std::atomic<int> saving{kProcesses + kSavingThreads};
  // Each thread appends to a slot of its own, so no lock is needed: first the processes, then the
  // saving threads, then the mission writers. With 6 processes, the saving threads use 6 and 7 and
  // the writers 8 to 10. The vectors get their full size before a thread starts and must not grow
  // afterwards.
  std::vector<std::string> failures(kProcesses + kSavingThreads + kWriters);
  std::vector<std::vector<std::string>> added(kWriters);
  const json config = {{"version", 1}, {"mode", "bringYourOwn"}, {"hostedProvider", "codex"}, {"updatedAt", 1}};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p) {
    // The index is captured by value because the loop changes it while the thread runs. The rest
    // is captured by reference and lives until the threads are joined.
    threads.emplace_back([&, p] {
      for (int c = 0; c < kCalls; ++c) {
        const json r = invokers[p]->call("ai_provider_config_save", {{"config", config}});
        if (!r.contains("ok")) failures[p] += r.dump() + "\n";
      }
      --saving;
    });
  }
  for (int t = 0; t < kSavingThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) {
        // A default config is enough, since saving fills in the values itself.
        if (auto r = persist_ai_provider_config({}); !r) failures[kProcesses + t] += r.error() + "\n";
      }
      --saving;
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      // Until every save has answered, and a few times at least.
      for (int n = 0; n < 2000 && (n < 3 || saving.load() > 0); ++n) {
        // Unique for each writer and step, such as "w0n3", so a word absent at the end means that
        // one particular change was overwritten.
        const std::string word = "w" + std::to_string(w) + "n" + std::to_string(n);
        auto r = update_onboarding_profile([&](OnboardingProfile& profile) { profile.mission += " " + word; });
        if (!r) {
          failures[kProcesses + kSavingThreads + w] += r.error() + "\n";
          return;
        }
        // Recorded after the update has succeeded, so the final check expects only changes that
        // were reported as stored.
        added[w].push_back(word);
      }
    });
  }
  // The files and the shared vectors may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  const json profile = read_json(home.data_dir() / "onboarding-profile.json");
  EXPECT_EQ(profile["aiProviderMode"], "bringYourOwn");
  EXPECT_EQ(profile["cloudProviders"], json::array({"codex"}));
  // The words of the writers are interleaved in no fixed order, so the mission is split at
  // whitespace into a set and each recorded word is looked up.
  std::set<std::string> words;
  std::istringstream mission(profile["mission"].get<std::string>());
  for (std::string word; mission >> word;) words.insert(word);
  size_t lost = 0;
  for (const auto& list : added)
    for (const std::string& word : list) lost += words.count(word) == 0;
  EXPECT_EQ(lost, 0u) << "of " << added[0].size() + added[1].size() + added[2].size() << " words";
  // Each save appends one event, so a smaller number means that concurrent appends overwrote one
  // another. With 6 processes and 8 calls this is (6 + 2) * 8 = 64.
  EXPECT_EQ(json::parse(test::read_file(home.data_dir() / "audit-events.json")).size(),
            size_t{(kProcesses + kSavingThreads) * kCalls});
}

TEST(AiProviderSave, RefusedArgumentsWriteNothing) {
  TempHome home;
  // The cases are a missing required field, a version one above the largest 8-bit value of 255,
  // and a mode whose first letter has the wrong case.
  const std::vector<std::pair<json, std::string>> cases{
      {{{"version", 1}, {"mode", "bringYourOwn"}},
       "invalid args `config` for command `ai_provider_config_save`: missing field `updatedAt`"},
      {{{"version", 256}, {"mode", "bringYourOwn"}, {"updatedAt", 1}},
       "invalid args `config` for command `ai_provider_config_save`: invalid value: integer `256`, expected u8"},
      {{{"version", 1}, {"mode", "BringYourOwn"}, {"updatedAt", 1}},
       "invalid args `config` for command `ai_provider_config_save`: unknown variant `BringYourOwn`, expected "
       "`brimvaleCredits` or `bringYourOwn`"},
  };
  for (const auto& [config, message] : cases) {
    EXPECT_EQ(invoke_error("ai_provider_config_save", {{"config", config}}), message);
    // The argument is refused before the command body runs, so not even the data directory may
    // appear.
    EXPECT_FALSE(fs::exists(home.data_dir())) << config.dump();
  }
}

TEST(AiProviderConnectionTest, SignedInAndSignedOut) {
  TempHome home;
  FakeCodex fake(home.root());
  fake.script({{"loginStatus", {{"stdout", "Logged in using an API key"}}}});
  // Sends no provider. Saving turns that into Codex, so the command goes on to the sign-in check
  // instead of asking for a choice.
  const json config = {{"version", 1}, {"mode", "bringYourOwn"}, {"hostedProvider", nullptr}, {"updatedAt", 0}};
  EXPECT_EQ(invoke_error("ai_provider_connection_test", {{"config", config}}), kCodexNotSignedInMessage);
  // The configuration is stored before the sign-in check.
  EXPECT_EQ(read_json(home.data_dir() / "ai-provider-config.json")["hostedProvider"], "codex");

  // The same request is repeated with just the sign-in changed, so the different answer comes from
  // the tool's status.
  fake.signed_in();
  const auto r = invoke_ok("ai_provider_connection_test", {{"config", config}});
  EXPECT_EQ(r["status"], "ready");
  EXPECT_EQ(r["canDraftWithAi"], true);
  EXPECT_EQ(r["accountAuthenticated"], true);
  EXPECT_EQ(r["message"], "Codex account status check succeeded.");
  EXPECT_EQ(r["missing"], json::array());
}

TEST(AiProviderAccountConnect, ClaudeCodexAndAFailingTerminal) {
  TempHome home;
  FakeCodex fake(home.root());
  fake.signed_in();
  const auto record = home.root() / "requests.txt";
  // Makes the invoked program write its terminal requests to this file instead of opening a
  // terminal.
  const std::map<std::string, std::string> env{{"BRIMVALE_INVOKE_RECORD", record.string()}};

  // Claude is refused after the save, so the stored file already names Codex, and the absent
  // record shows that no terminal was requested.
  EXPECT_EQ(invoke_error("ai_provider_account_connect", {{"provider", "claude"}}, env), kClaudeLaterMessage);
  EXPECT_EQ(read_json(home.data_dir() / "ai-provider-config.json")["hostedProvider"], "codex");
  EXPECT_FALSE(fs::exists(record));

  const auto r = invoke_ok("ai_provider_account_connect", {{"provider", "codex"}}, env);
  // The tool is already signed in, so the status is `ready`, yet the message still speaks of the
  // opened sign-in.
  EXPECT_EQ(r["message"], "Codex sign-in opened in a terminal/browser. Complete sign-in, then click Check status.");
  EXPECT_EQ(r["status"], "ready");
  EXPECT_EQ(test::read_file(record), "terminal " + fake.executable().string() + " login\n");

  // A copy, so that the simulated failure does not carry over to the last call.
  auto failing = env;
  failing["BRIMVALE_INVOKE_TERMINAL_FAIL"] = "no display";
  EXPECT_EQ(invoke_error("ai_provider_account_connect", {{"provider", "codex"}}, failing),
            "failed to open Codex login terminal: no display");
  // An unknown provider is refused while the argument is decoded, so neither the save nor the
  // terminal step is reached.
  EXPECT_EQ(invoke_error("ai_provider_account_connect", {{"provider", "gemini"}}, env),
            "invalid args `provider` for command `ai_provider_account_connect`: unknown variant `gemini`, expected "
            "`codex` or `claude`");
}

TEST(AiProviderAccountConnect, NoToolInstalled) {
  if (test::system_codex_present()) GTEST_SKIP() << "a Codex tool is installed in a system location";
  TempHome home;
  // The command needs the path of the tool for the terminal, so without one it fails with the
  // installation message before a terminal is requested.
  EXPECT_EQ(invoke_error("ai_provider_account_connect", {{"provider", "codex"}}), kCodexInstallMessage);
}

}  // namespace
}  // namespace bv
