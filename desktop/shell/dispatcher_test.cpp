/*
 * Runs a Dispatcher over a small command table that the fixture fills, to check name lookup,
 * argument decoding, error texts and both ways of running a handler. Most tests go through call(),
 * which parses the JSON, dispatches and blocks on a future until the callback delivers the answer,
 * so sync and async rows are checked alike. The handlers are free functions; a test counts or
 * steers them through two globals, handler_runs and release_blocker, set before the dispatch.
 * Where payloads are compared, it is as whole strings, so wording and key order count.
 */
#include "desktop/shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "core/enums.hpp"
#include "core/try.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/app_state.hpp"

namespace bv {
namespace {

// The window-bound services are not used by these rows.
struct NoWindow : AppServices {
  std::expected<void, std::string> open_about_window() override { return {}; }
  std::optional<std::string> pick_folder(std::string_view) override { return std::nullopt; }
  std::expected<void, std::string> open_with_system(std::string_view) override { return {}; }
  std::expected<void, std::string> open_sign_in_terminal(const std::filesystem::path&) override { return {}; }
};

// The order in fields() matters: an invocation sent as an array is read by position, and the
// optional cwd still counts as one of the 3 elements the length error asks for.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  static constexpr std::string_view record_name = "Invocation";
  static constexpr auto fields() {
    return std::tuple{req("program", &Invocation::program), req("args", &Invocation::args),
                      opt("cwd", &Invocation::cwd)};
  }
};

// Sends the decoded values back so that a test can see them in the payload. Absent optionals
// become explicit nulls, and the keys are set in the order the expected payload lists them.
std::expected<Json, std::string> echo(CallContext&, std::string id, std::optional<std::int32_t> issue,
                                      ActionRisk risk, std::optional<Invocation> inv, std::uint64_t n) {
  Json out = Json::object();
  out["id"] = id;
  out["issue"] = issue ? Json(*issue) : Json(nullptr);
  out["risk"] = std::string(enum_name(risk));
  out["program"] = inv ? Json(inv->program) : Json(nullptr);
  out["n"] = n;
  return out;
}

// Shared by all tests of the process, so a test that reads it sets it to 0 first.
int handler_runs = 0;
std::expected<void, std::string> counted(CallContext&, std::string) {
  ++handler_runs;
  return {};
}
// The empty optional is a success whose payload is the text null.
std::expected<std::optional<Invocation>, std::string> nothing(CallContext&) { return std::nullopt; }
std::expected<void, std::string> thrower(CallContext&) { throw std::runtime_error("boom"); }
// An error's text becomes the payload as it is, without the JSON quotes that a returned string
// gets.
std::expected<std::string, std::string> fails(CallContext&) { return std::unexpected("Desktop session has expired. Sign in again."); }

// A long asynchronous command: it holds its worker until the test lets it go.
std::promise<void>* release_blocker = nullptr;
// Dereferences release_blocker, which must point at a live promise before the dispatch. A promise
// gives out its future only once, so each run needs a fresh one.
std::expected<void, std::string> blocker(CallContext&) {
  release_blocker->get_future().wait();
  return {};
}
std::expected<void, std::string> quick(CallContext&) { return {}; }
// Where the command's state files would go and whether its git calls would trust "/w".
std::expected<std::string, std::string> surroundings(CallContext&) {
  // With no data directory the handler returns here, and the reason it could not be resolved
  // becomes the command's error.
  auto dir = BV_TRY(app_data_dir());
  // An empty trust check counts as untrusted; it is tested before it is called.
  GitWorkspaceTrust trust = GitTrustScope::current();
  return fmt("{} {}", dir.string(), trust && trust("/w") ? "trusted" : "untrusted");
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Each row lists its arguments in the order of the handler's parameters after the CallContext.
  // echo and surroundings are added under two names, one per mode, so the same handler is run both
  // ways.
  DispatcherTest() {
    table.add(command<echo>("echo_command", Mode::Sync, arg<std::string>("id"), arg<std::optional<std::int32_t>>("issue"),
                            arg<ActionRisk>("risk"), arg<std::optional<Invocation>>("invocation"),
                            arg<std::uint64_t>("n")));
    table.add(command<counted>("counted_command", Mode::Sync, arg<std::string>("actionId")));
    table.add(command<nothing>("nothing_command", Mode::Sync));
    table.add(command<thrower>("thrower_command", Mode::Sync));
    table.add(command<fails>("async_fails", Mode::Async));
    table.add(command<blocker>("async_blocker", Mode::Async));
    table.add(command<quick>("async_quick", Mode::Async));
    table.add(command<surroundings>("surroundings_command", Mode::Sync));
    table.add(command<surroundings>("async_surroundings", Mode::Async));
    table.add(command<echo>("async_echo_command", Mode::Async, arg<std::string>("id"),
                            arg<std::optional<std::int32_t>>("issue"), arg<ActionRisk>("risk"),
                            arg<std::optional<Invocation>>("invocation"), arg<std::uint64_t>("n")));
  }

  Answer call(std::string_view name, std::string_view args_json) {
    auto args = json::parse(args_json, json::ParseMode::Value);
    EXPECT_TRUE(args) << args_json;
    std::promise<Answer> p;
    auto f = p.get_future();
    // The callback writes to the local promise by reference, so call() must not return before the
    // answer of a known command has arrived.
    bool known = dispatcher.dispatch(name, CallArgs{*args, false}, [&](Answer a) { p.set_value(std::move(a)); });
    // An unknown name returns here, without waiting on a promise that no handler will fulfil.
    if (!known) return Answer{false, command_not_found(name)};
    return f.get();
  }

  CommandTable table;
  AppState state;
  NoWindow services;
  // Built from the three members above, so it is declared after them and destroyed before them.
  // The rows are added later, in the constructor's body, so it has to see a table that grows after
  // it was built.
  Dispatcher dispatcher{table, state, services};
};

// A command, run here or on a worker, finds the state's data directory and git trust check; the
// caller's thread keeps its own.
TEST_F(DispatcherTest, CommandsRunInTheStatesDataDirectoryWithItsTrustCheck) {
  state.data_dir = DataDir{"/data/a/Brimvale"};
  state.git_trust = [](const std::filesystem::path& folder) { return folder == "/w"; };
  for (const char* name : {"surroundings_command", "async_surroundings"}) {
    auto a = call(name, "{}");
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, R"("/data/a/Brimvale trusted")") << name;
  }
  // Now the directory is an error and the check is empty: the handler stops at its first step, and
  // the error comes back unquoted.
  state.data_dir = DataDir{std::unexpected("failed to resolve local data directory")};
  state.git_trust = nullptr;
  EXPECT_EQ(call("async_surroundings", "{}").payload, "failed to resolve local data directory");
  // After runs in both modes nothing of the state remains set on this thread.
  EXPECT_EQ(DataDirScope::current(), nullptr);
  EXPECT_FALSE(GitTrustScope::current());
}

TEST_F(DispatcherTest, NamesMatchExactly) {
  EXPECT_TRUE(table.find("nothing_command"));
  // Near misses: a trailing space, another case, another character at the same length, one
  // character short, 15 + 37 = 52 characters, an empty name and an unrelated one.
  for (const std::string& name : std::vector<std::string>{"nothing_command ", "Nothing_command", "nothing-command", "nothing_comman",
                           std::string("nothing_command") + std::string(37, 'x'), std::string(), "short"}) {
    EXPECT_FALSE(table.find(name)) << name;
  }
  EXPECT_EQ(call("Nothing_command", "{}").payload, "Command Nothing_command not found");
}

TEST_F(DispatcherTest, ReadsArgumentsInRowOrderAndAnswersCompactJson) {
  // The keys come in another order than the row's, `issue` is absent and reads as null, the enum
  // is given as a map with one key, the record as an array, and the unknown key `extra` is
  // ignored.
  auto a = call("echo_command", R"({"n":3,"risk":{"high":null},"id":"x","invocation":["git",["status"],null],"extra":1})");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"({"id":"x","issue":null,"risk":"high","program":"git","n":3})");
  // A row without arguments accepts even an array, since it has no key to read.
  EXPECT_EQ(call("nothing_command", "[1,2]").payload, "null");
}

TEST_F(DispatcherTest, ArgumentErrors) {
  // Arguments are read as id, issue, risk, invocation, n, and the first bad one gives the message:
  // `{}` lacks risk and n too, but only id is named. 2147483648 is one more than the largest i32.
  struct Case {
    std::string args, message;
  } cases[] = {
      {R"({})", "invalid args `id` for command `echo_command`: command echo_command missing required key id"},
      {R"({"id":null})", "invalid args `id` for command `echo_command`: invalid type: null, expected a string"},
      {R"({"id":"x","issue":2147483648,"risk":"low","n":1})",
       "invalid args `issue` for command `echo_command`: invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"x","issue":1.5,"risk":"low","n":1})",
       "invalid args `issue` for command `echo_command`: invalid type: floating point `1.5`, expected i32"},
      {R"({"id":"x","risk":{"low":null,"high":null},"n":1})",
       "invalid args `risk` for command `echo_command`: invalid value: map, expected map with a single key"},
      {R"({"id":"x","risk":"low","invocation":["git"],"n":1})",
       "invalid args `invocation` for command `echo_command`: invalid length 1, expected struct Invocation with 3 elements"},
      {R"({"id":"x","risk":"low","n":-1})",
       "invalid args `n` for command `echo_command`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto a = call("echo_command", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, c.message);
  }
}

TEST_F(DispatcherTest, HandlerDoesNotRunWhenAnArgumentFails) {
  handler_runs = 0;
  EXPECT_FALSE(call("counted_command", R"({"actionId":5})").ok);
  EXPECT_EQ(handler_runs, 0);
  // The good call shows that the counter does move, so the 0 before it means the handler was not
  // entered.
  EXPECT_TRUE(call("counted_command", R"({"actionId":"a"})").ok);
  EXPECT_EQ(handler_runs, 1);
}

TEST_F(DispatcherTest, BytesPayloadFailsOnTheFirstKeyRead) {
  std::promise<Answer> p;
  // Dispatched directly because call() passes false for the flag that marks a bytes payload.
  dispatcher.dispatch("counted_command", CallArgs{json::Node{}, true}, [&](Answer a) { p.set_value(a); });
  EXPECT_EQ(p.get_future().get().payload,
            "invalid args `actionId` for command `counted_command`: command counted_command expected a value for "
            "key actionId but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, ThrowingHandlerAnswersOneMessage) {
  auto a = call("thrower_command", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "command thrower_command failed unexpectedly: boom");
}

TEST_F(DispatcherTest, AsyncCommandsReadArgumentsAndAnswerFromTheirTask) {
  EXPECT_EQ(call("async_fails", "{}").payload, "Desktop session has expired. Sign in again.");
  auto bad = call("async_echo_command", "{}");
  EXPECT_EQ(bad.payload,
            "invalid args `id` for command `async_echo_command`: command async_echo_command missing required key id");
  // Many calls at once all get their own answer.
  std::vector<std::future<Answer>> futures;
  // Sized once and never grown: each callback keeps a reference to its promise, which a
  // reallocation would leave dangling.
  std::vector<std::promise<Answer>> promises(32);
  for (auto& p : promises) {
    futures.push_back(p.get_future());
    auto args = json::parse(R"({"id":"x","risk":"low","n":1})", json::ParseMode::Value);
    dispatcher.dispatch("async_echo_command", CallArgs{*args, false}, [&p](Answer a) { p.set_value(std::move(a)); });
  }
  // A lost answer would block here, and a second one for the same call would make set_value throw.
  for (auto& f : futures) EXPECT_TRUE(f.get().ok);
}

TEST_F(DispatcherTest, ALongAsyncCommandHoldsUpNoOther) {
  // Leave one idle worker behind, then queue a long command and a short one back to back: the
  // short one must not wait behind the long one, whichever worker wakes first.
  ASSERT_TRUE(call("async_quick", "{}").ok);
  // Which worker wakes first varies from run to run, so one round could pass by luck.
  for (int round = 0; round < 20; ++round) {
    std::promise<void> release;
    release_blocker = &release;
    std::promise<Answer> long_answer, short_answer;
    auto args = json::parse("{}", json::ParseMode::Value);
    dispatcher.dispatch("async_blocker", CallArgs{*args, false}, [&](Answer a) { long_answer.set_value(a); });
    dispatcher.dispatch("async_quick", CallArgs{*args, false}, [&](Answer a) { short_answer.set_value(a); });
    auto short_done = short_answer.get_future();
    // Generous: only a short command stuck behind the long one waits this long.
    bool answered = short_done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released before any check, because a failing ASSERT_TRUE leaves the test at once. Waiting
    // for the long answer next keeps `release` and `long_answer` alive until the blocker has
    // finished with them.
    release.set_value();
    EXPECT_TRUE(long_answer.get_future().get().ok);
    ASSERT_TRUE(answered) << "round " << round;
  }
}

}  // namespace
}  // namespace bv
