/*
 * Checks the finding of the tool, its sign-in status and whole runs by starting real child
 * processes: plain shell scripts where only an exit code or a hang matters, and a scripted fake
 * tool for the rest. A test scripts the fake first, calls a runtime function, then reads back the
 * recorded calls, the files in the data directory or the last-call record. Tests that start a
 * child create a TempHome before anything else, because the scripts and the fake are placed under
 * its root. Prompt joining and token counting work on text alone and need neither.
 */
#include "desktop/drafting/codex_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json.hpp"
#include "core/text.hpp"
#include "tests/support/fake_codex.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::FakeCodex;
using test::TempHome;
using namespace std::chrono_literals;

// The owner's execute bit is added after the write because a probe runs the file itself; without
// it a working candidate would fail like a broken one. The path is returned so that a test can
// list it as a candidate and compare the found one with it.
fs::path write_script(const fs::path& path, std::string_view body) {
  test::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  return path;
}

// Limits generous enough for a loaded machine; the rows about time limits shorten them.
CodexRuntime runtime_with(std::vector<fs::path> candidates) {
  // Leaves probe_limit at its default of 30 seconds and output_cap at 8 MiB. The poll interval of
  // 10 ms, not 250 ms, lets the end of a short run be noticed sooner.
  CodexRuntime r;
  r.candidates = std::move(candidates);
  r.drafting_limit = std::chrono::seconds{60};
  r.patch_preview_limit = std::chrono::seconds{60};
  r.poll_interval = std::chrono::milliseconds{10};
  return r;
}

// Puts probes and both kinds of run under one limit. The runtime is taken by value, so the
// caller's copy keeps its own limits.
CodexRuntime with_limits(CodexRuntime r, std::chrono::milliseconds limit) {
  r.probe_limit = r.drafting_limit = r.patch_preview_limit = limit;
  return r;
}

// One text of each role, enough to fill both halves of codex_prompt.
std::vector<CompletionMessage> messages(std::string system, std::string user) {
  return {{AiRole::system, std::move(system)}, {AiRole::user, std::move(user)}};
}

TEST(CodexRuntimeConstants, StandardRuntimeAndPurposeLimits) {
  TempHome home;
  const auto r = CodexRuntime::standard();
  // The comparison covers the order too, since the first usable candidate wins: the copy under
  // HOME comes before the system ones.
  EXPECT_EQ(r.candidates, (std::vector<fs::path>{home.root() / ".local/bin/codex", "/usr/local/bin/codex",
                                                 "/usr/bin/codex"}));
  EXPECT_EQ(r.drafting_limit, std::chrono::seconds{180});
  EXPECT_EQ(r.patch_preview_limit, std::chrono::seconds{600});
  EXPECT_EQ(r.poll_interval, std::chrono::milliseconds{250});
  EXPECT_EQ(r.probe_limit, std::chrono::seconds{30});
  EXPECT_EQ(r.output_cap, std::size_t{8} << 20);
  EXPECT_EQ(r.limit_for("patch-preview"), std::chrono::seconds{600});
  // Only the exact purpose gets the long limit. patch-preview-x shares its prefix and still gets
  // 180 seconds, so a prefix match would fail here.
  for (auto purpose : {"work-plan", "implementation-proposal", "feedback-fix-proposal", "patch-preview-x"})
    EXPECT_EQ(r.limit_for(purpose), std::chrono::seconds{180}) << purpose;
}

TEST(CodexRuntimeConstants, WithoutHomeOnlyTheSystemLocations) {
  TempHome home;
  // Must come after home, whose HOME it takes away: locals are destroyed in reverse order, so this
  // one ends first.
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(CodexRuntime::standard().candidates,
            (std::vector<fs::path>{"/usr/local/bin/codex", "/usr/bin/codex"}));
}

// Only the hanging candidate is probed under a limit, and it holds until the limit kills it; every
// other probe runs without one, so no candidate that must answer can run out of time.
TEST(CodexBinaryPath, PassesOverMissingFailingAndHangingCandidates) {
  TempHome home;
  const auto working = write_script(home.root() / "working", "exit 0");
  const auto failing = write_script(home.root() / "failing", "exit 1");
  // exec replaces the shell with sleep, so the process that the limit kills is the sleeper itself
  // and no child of a shell is left running.
  const auto hanging = write_script(home.root() / "hanging", "exec sleep infinity");
  const auto folder = home.root() / "folder";
  fs::create_directories(folder);
  const auto probing = [&](std::vector<fs::path> candidates) {
    auto r = runtime_with(std::move(candidates));
    r.probe_limit = 0ms;
    r.candidate_probe_limits = {{hanging, 200ms}};
    return r;
  };
  // The working candidate stands last, so finding it proves that the four before it were passed
  // over: no file, a directory, exit 1, and a probe stopped after 200 ms.
  auto found = codex_binary_path(probing({home.root() / "missing", folder, failing, hanging, working}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, working);

  // With no usable candidate the caller gets the one install message, not the reason why each
  // probe failed.
  auto none = codex_binary_path(probing({home.root() / "missing", failing, hanging}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Install or repair Codex CLI/Desktop before connecting Codex.");
}

// Each row is asked twice, for the bare status and for the sign-in check, because a status that
// reads well can still be refused: an API key sign-in yields its text but fails the check.
TEST(CodexAuthStatus, StatusTextsAndSignInCheck) {
  TempHome home;
  FakeCodex fake(home.root());
  struct Case {
    json status;
    std::optional<std::string> text;  // none: the status check fails
    std::string message;              // the status failure, or the sign-in check's verdict ("" = ok)
  };
  // One hundred characters over the limit of 600 for status text. The expected error keeps 597 and
  // adds three dots: 597 + 3 = 600.
  const std::string long_err(700, 'e');
  // With exit 0 the text is standard output, else standard error. In the rows that exit 1 or 2 the
  // message comes from standard error alone: the row that printed "ignored" gets the fixed text. A
  // ChatGPT sign-in line printed with exit 1 does not count as signed in.
  const std::vector<Case> cases{
      {{{"stdout", "  Logged in using ChatGPT\n"}}, "Logged in using ChatGPT", ""},
      {{{"stderr", "Logged in using ChatGPT\n"}}, "Logged in using ChatGPT", ""},
      {{{"stdout", "Logged in using an API key - sk-***\n"}},
       "Logged in using an API key - sk-***",
       std::string(kCodexNotSignedInMessage)},
      {{{"stdout", "Logged in using ChatGPT"}, {"stderr", "boom"}, {"exit", 1}}, std::nullopt, "boom"},
      {{{"stdout", "ignored"}, {"exit", 2}}, std::nullopt, "Codex login status check failed."},
      {{{"stderr", long_err}, {"exit", 1}}, std::nullopt, std::string(597, 'e') + "..."},
  };
  const auto runtime = runtime_with({fake.executable()});
  for (const auto& c : cases) {
    fake.script({{"loginStatus", c.status}});
    auto status = codex_auth_status(runtime);
    auto ensured = ensure_codex_account_authenticated(runtime);
    if (c.text) {
      ASSERT_TRUE(status) << c.status.dump() << ": " << status.error();
      EXPECT_EQ(*status, *c.text);
      EXPECT_EQ(ensured ? std::string() : ensured.error(), c.message) << c.status.dump();
    } else {
      ASSERT_FALSE(status) << c.status.dump();
      EXPECT_EQ(status.error(), c.message);
      EXPECT_EQ(ensured.error(), c.message);
    }
  }
  // A status check that never ends is stopped at the probe limit. It is asked of the tool as found,
  // so that nothing that must answer runs under the short limit (its "--version" would race it).
  const auto hanging = write_script(home.root() / "hanging", "[ \"$1\" = login ] && exec sleep 30\nexit 0");
  auto status = codex_auth_status_at(with_limits(runtime_with({hanging}), 200ms), hanging);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "failed to check Codex login status: timed out after 0.2 seconds");
}

TEST(CodexPrompt, JoinsTrimmedTextsOfEachRole) {
  // The roles are interleaved: each role's texts keep their own order, and the blank system text
  // drops out without leaving an empty paragraph.
  std::vector<CompletionMessage> m{{AiRole::user, "  first user \n"},
                                   {AiRole::system, " sys one "},
                                   {AiRole::system, "   "},
                                   {AiRole::user, "second user"},
                                   {AiRole::system, "sys two"}};
  EXPECT_EQ(ai_system_message(m), "sys one\n\nsys two");
  EXPECT_EQ(ai_user_messages(m), "first user\n\nsecond user");
  EXPECT_EQ(codex_prompt(m), "sys one\n\nsys two\n\nfirst user\n\nsecond user");
  // The separator stays when there is no system text, so the prompt then starts with a blank line.
  EXPECT_EQ(codex_prompt({{AiRole::user, "only user"}}), "\n\nonly user");
}

TEST(CodexTokens, FirstLineWithACount) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> tokens;
  };
  // A count must be a non-negative integer, so 12.5, -3 and "5" are passed over and the next
  // accepted name answers: 40 and 6. Members are searched in name order, so a gives 7 although b
  // is written first. Of two members with one name the last holds, giving 2. Lines that are not
  // JSON are skipped, and so is one nested 200 deep, over the kAiJsonMaxDepth of 128; the line
  // after it gives 5. The search ends at the first count, so 3 is answered and the later 4 is not.
  const std::vector<Case> cases{
      {R"({"usage":{"total_tokens":12.5,"tokens_used":40}})", 40},
      {R"({"b":{"total_tokens":9},"a":{"tokensUsed":7}})", 7},
      {R"({"totalTokens":-3,"tokens_used":"5","tokensUsed":6})", 6},
      {"no json here\nnor here", std::nullopt},
      {"garbage\r\n{\"x\":[1,{\"total_tokens\":3}]}\r\n{\"total_tokens\":4}", 3},
      {R"([{"a":1},{"totalTokens":11}])", 11},
      {R"({"a":{"total_tokens":1},"a":{"total_tokens":2}})", 2},
      {std::string(200, '[') + std::string(200, ']') + "\n{\"total_tokens\":5}", 5},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_usage_tokens_from_output(c.text), c.tokens) << c.text;
}

TEST(CodexExec, ArgumentsPromptSchemaAndLastCall) {
  TempHome home;
  FakeCodex fake(home.root());
  // The answer file and the printed output differ, so the checks below can tell the sources apart:
  // the content comes from the file, the 321 tokens from the printed line.
  fake.signed_in({{"answer", "  {\"summary\":\"from file\"}\n"},
                  {"stdout", "{\"type\":\"turn\",\"usage\":{\"total_tokens\":321}}\nfinal text\n"}});
  const auto work = home.root() / "work dir";
  fs::create_directories(work);
  // Only the inner "schema" member may reach the file; the name beside it must not.
  const Json schema = {{"name", "brimvale_x"}, {"schema", {{"type", "object"}, {"b", 1}, {"a", 2}}}};

  // Taken before the run, so the stamp in the file name and completed_at must both be at or after
  // it.
  const auto before = unix_timestamp();
  auto answer = complete_codex_with_schema(runtime_with({fake.executable()}), work,
                                           messages("  system text ", "user text"), "work-plan", schema);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->content, "{\"summary\":\"from file\"}");
  EXPECT_EQ(answer->provider, AiProviderId::codex);

  auto execs = fake.exec_calls();
  ASSERT_EQ(execs.size(), 1u);
  const auto& argv = execs[0]["argv"];
  ASSERT_EQ(argv.size(), 15u);
  EXPECT_EQ(argv[4], work.string());
  // Places 11 and 13 hold the two paths; an argument added before them would shift these numbers.
  const fs::path schema_path = argv[11].get<std::string>();
  const fs::path output_path = argv[13].get<std::string>();
  EXPECT_EQ(schema_path.parent_path(), home.data_dir());
  EXPECT_EQ(output_path.parent_path(), home.data_dir());
  // stoull reads the digits after the prefix and stops at ".json". The name rebuilt from that
  // stamp must then equal the whole file name.
  const auto stamp = std::stoull(schema_path.filename().string().substr(std::string("codex-work-plan-schema-").size()));
  EXPECT_GE(stamp, before);
  EXPECT_EQ(schema_path.filename(), codex_schema_file_name("work-plan", stamp));
  EXPECT_TRUE(output_path.filename().string().starts_with("codex-work-plan-output-"));
  EXPECT_EQ(test::read_file(schema_path), dump_pretty(schema["schema"]));
  EXPECT_EQ(execs[0]["stdin"], "system text\n\nuser text");
  // The child keeps the caller's current directory; the workspace folder reaches it as argument 4.
  EXPECT_EQ(execs[0]["cwd"], fs::current_path().string());

  auto last = read_codex_runtime_last_call();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->tokens, 321u);
  EXPECT_GE(last->completed_at, before);
  // Looks at the stored text itself, since reading it back would not show a change of key names,
  // order or indentation made in writer and reader alike.
  const auto text = test::read_file(home.data_dir() / "codex-runtime-last-call.json");
  EXPECT_TRUE(text.starts_with("{\n  \"completedAt\": ")) << text;
  EXPECT_NE(text.find("\n  \"tokens\": 321\n}"), std::string::npos) << text;
}

TEST(CodexExec, BareSchemaWrittenWholeAndStdoutWhenTheOutputFileIsEmpty) {
  TempHome home;
  FakeCodex fake(home.root());
  // The answer is blank once trimmed, which counts as no answer, so the printed text is used.
  fake.signed_in({{"answer", "  \n"}, {"stdout", "\n{\"summary\":\"printed\"}\n"}});
  const Json schema = {{"type", "object"}};
  auto answer = complete_codex_with_schema(runtime_with({fake.executable()}), home.root(),
                                           messages("s", "u"), "patch-preview", schema);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->content, "{\"summary\":\"printed\"}");
  const fs::path schema_path = fake.exec_calls()[0]["argv"][11].get<std::string>();
  EXPECT_EQ(test::read_file(schema_path), dump_pretty(schema));
  // The arrow needs a record to exist, which the successful run has left. Its output names no
  // count, so the tokens stay empty.
  EXPECT_FALSE(read_codex_runtime_last_call()->tokens);
}

// One row per way a run can fail; the last-call record stays as the successful run left it.
TEST(CodexExec, FailuresKeepThePreviousLastCall) {
  TempHome home;
  FakeCodex fake(home.root());
  const auto runtime = runtime_with({fake.executable()});
  // Three different values, so that a change to any one field would show.
  ASSERT_TRUE(write_codex_runtime_last_call({7, 8, 9}));
  // 200 KiB is more than a Linux pipe holds by default (64 KiB), so a tool that does not read its
  // input leaves the prompt unfinished. A short prompt would fit in the pipe and the write would
  // succeed.
  const std::string big_prompt(200 * 1024, 'p');
  struct Case {
    std::string name;
    json exec;
    std::string prompt;
    std::string message;
  };
  // The detail is standard error, else standard output, trimmed and cut to 900 characters (897 and
  // three dots). Without any detail the message still ends in a full stop and a space. For an
  // unread prompt, a failing exit code is reported first; only without one does the broken pipe
  // become the message.
  const std::vector<Case> cases{
      {"exit 3", {{"stderr", " boom \n"}, {"stdout", "out"}, {"exit", 3}}, "p",
       "Codex runtime exited with exit status: 3. boom"},
      {"exit 2, stdout as detail", {{"stdout", " printed \n"}, {"exit", 2}}, "p",
       "Codex runtime exited with exit status: 2. printed"},
      {"signal", {{"signal", 15}}, "p", "Codex runtime exited with signal: 15 (SIGTERM). "},
      {"detail cut", {{"stderr", std::string(1000, 'd')}, {"exit", 1}}, "p",
       "Codex runtime exited with exit status: 1. " + std::string(897, 'd') + "..."},
      {"prompt never read", {{"readStdin", false}, {"answer", "{}"}}, big_prompt,
       "failed to send prompt to Codex runtime: Broken pipe"},
      {"exit code wins over the unread prompt", {{"readStdin", false}, {"exit", 4}}, big_prompt,
       "Codex runtime exited with exit status: 4. "},
      {"hang", {{"hang", true}}, "p", "Codex runtime timed out after 0.2 seconds while generating the AI response."},
  };
  for (const auto& c : cases) {
    fake.signed_in(c.exec);
    auto run_runtime = runtime;
    // drafting_limit is the one that governs work-plan. Only the hanging row is shortened, so that
    // the rows that must answer do not run out of time.
    if (c.exec.contains("hang")) run_runtime.drafting_limit = 200ms;
    auto answer =
        complete_codex_with_schema(run_runtime, home.root(), {{AiRole::user, c.prompt}}, "work-plan", Json::object());
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.message) << c.name;
    EXPECT_EQ(read_codex_runtime_last_call(), (AiProviderRuntimeLastCall{7, 8, 9})) << c.name;
  }
}

TEST(CodexExec, LargeOutputIsCutToTheAnswerLimit) {
  TempHome home;
  FakeCodex fake(home.root());
  // 1 MiB stays under the output cap of 8 MiB, so the cut seen at the end comes from the limit of
  // 20,000 characters alone: 19,997 and three dots.
  fake.signed_in({{"stdoutBytes", 1 << 20}});
  // The candidate list may be empty because the executable is passed in and is not searched for.
  auto out = run_codex_exec(runtime_with({}), fake.executable(), home.root(), home.root() / "s.json",
                            home.root() / "o.json", "", std::chrono::seconds{60});
  // The fake refuses a schema path that does not exist: exit 64 with its reason.
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("Codex runtime exited with exit status: 64. fake codex: the schema file"));
  test::write_file(home.root() / "s.json", "{}");
  out = run_codex_exec(runtime_with({}), fake.executable(), home.root(), home.root() / "s.json",
                       home.root() / "o.json", "prompt", std::chrono::seconds{60});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string(19997, 'x') + "...");
}

TEST(CodexExec, NotInstalledAndNotSignedIn) {
  TempHome home;
  FakeCodex fake(home.root());
  auto missing = complete_codex_with_schema(runtime_with({home.root() / "nothing"}), home.root(), {}, "work-plan", {});
  EXPECT_EQ(missing.error(), "Install or repair Codex CLI/Desktop before connecting Codex.");
  fake.script({{"loginStatus", {{"stdout", "Logged in using an API key"}}}});
  auto signed_out = complete_codex_with_schema(runtime_with({fake.executable()}), home.root(), {}, "work-plan", {});
  EXPECT_EQ(signed_out.error(), kCodexNotSignedInMessage);
  // Being signed out ends the call before the tool is started for a run.
  EXPECT_TRUE(fake.exec_calls().empty());
  CompletionRequest request;
  // hosted_provider decides, not the request's own provider, which is codex by default. An absent
  // hosted provider is refused below with the same message as Claude.
  auto claude = complete_account_ai_provider_with_schema(runtime_with({fake.executable()}), CloudAiProviderId::claude,
                                                         home.root(), request, "work-plan", {});
  EXPECT_EQ(claude.error(), kClaudeLaterMessage);
  auto none = complete_account_ai_provider_with_schema(runtime_with({fake.executable()}), std::nullopt, home.root(),
                                                       request, "work-plan", {});
  EXPECT_EQ(none.error(), kClaudeLaterMessage);
}

// Runs of one purpose take turns, so neither reads the other's answer, and a file left under
// this run's output name is never taken for its answer.
TEST(CodexExec, RunsOfOnePurposeNeverSwapAnswersNorReadStaleFiles) {
  TempHome home;
  FakeCodex fake(home.root());
  // The sleep of 0.3 seconds would make the two runs overlap if they did not take turns. The
  // answer is picked by a word in the prompt, so a swapped file shows as the wrong answer. File
  // names carry whole seconds only, so two runs begun together can ask for the same names.
  fake.signed_in({{"sleep", 0.3},
                  {"answers", json::array({{{"contains", "first"}, {"answer", "answer one"}},
                                           {{"contains", "second"}, {"answer", "answer two"}}})}});
  const auto runtime = runtime_with({fake.executable()});
  // std::launch::async forces a thread for each run; a deferred task would run inside get() and
  // the two could not meet.
  auto first = std::async(std::launch::async, [&] {
    return complete_codex_with_schema(runtime, home.root(), messages("s", "first"), "patch-preview", {});
  });
  auto second = std::async(std::launch::async, [&] {
    return complete_codex_with_schema(runtime, home.root(), messages("s", "second"), "patch-preview", {});
  });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->content, "answer one");
  EXPECT_EQ(b->content, "answer two");

  const auto now = unix_timestamp();
  // The second in which the run starts is not known beforehand, so ten names are filled, now to
  // now + 9. A run that starts within that time finds a stale file under its own output name.
  for (std::uint64_t s = now; s < now + 10; ++s)
    test::write_file(home.data_dir() / codex_output_file_name("patch-preview", s), "stale answer");
  fake.signed_in({{"answer", nullptr}, {"stdout", "fresh answer"}});
  auto fresh = complete_codex_with_schema(runtime, home.root(), messages("s", "u"), "patch-preview", {});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->content, "fresh answer");
}

}  // namespace
}  // namespace bv
