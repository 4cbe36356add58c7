/*
 * Exercises reading and writing of the active task records and their enumerations through the
 * codec. Table-driven cases hand JSON to a reader function, which answers either the record
 * written back in compact form or the reader's message, so success and failure are compared as
 * plain strings. Valid inputs are mostly made from the shared samples by changing one key, and the
 * array form is made by stripping the keys from a sample. Further tests check round trips, exact
 * output, key order and the helper functions that sit beside the records. The messages are matched
 * word for word, so a change of wording, field order or default in a record shows up here.
 */
#include "core/active_task_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/support/active_task_samples.hpp"

namespace bv {
namespace {

using test::sample_feedback_fix_proposal;
using test::sample_feedback_work_plan;
using test::sample_file_context_pack;
using test::sample_implementation_proposal;
using test::sample_patch_preview;
using test::sample_pull_request_proposal;
using test::sample_work_plan;
using test::sample_workspace_link;

// Reads `input` as T, from a parsed value or from file text, and answers the compact form of
// the record or the reader's message.
using Reader = std::string (*)(std::string_view input);

// Parses the input into a node first and then reads the record from that node. By this route a
// message carries no position, a repeated key keeps its last value and the keys are visited in
// byte order. The table entries further down rely on those three differences from `from_text`.
template <class T>
std::string from_value(std::string_view input) {
  auto node = json::parse(input, json::ParseMode::Value);
  // The prefix keeps malformed JSON apart from a refused record. The tables expect no message that
  // begins this way, so a typing slip in an input shows up as itself.
  if (!node) return "syntax: " + node.error();
  auto r = read_value<T>(*node);
  // Writing the record back makes filled-in defaults visible, drops unknown keys and restores
  // declared order, so one string comparison covers them together.
  return r ? write_compact(*r) : r.error();
}

// Reads the record straight from the text. Here messages end with a line and column, and a
// repeated key is an error instead of a replacement.
template <class T>
std::string from_text(std::string_view input) {
  auto r = read_text<T>(input);
  return r ? write_compact(*r) : r.error();
}

// One reading and its expected outcome. Success and failure share the field `expected`, because
// both readers answer a string in either case.
struct ReadCase {
  // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores and
  // must be unique within its instantiation.
  std::string name;
  // A plain function pointer without the record type in its signature, which lets one table mix
  // cases for different records.
  Reader reader;
  std::string input;
  std::string expected;  // the compact form read, or the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `ReadCase`. With it a failing case prints its name and input instead of the raw bytes of the
// struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }

// An empty fixture that only carries the parameter. Both tables below are instantiated on it under
// different prefixes, so a case name has to be unique only within its own table.
class ActiveTaskReading : public ::testing::TestWithParam<ReadCase> {};

// The single body behind both tables: run the case's reader on its input and compare the answer,
// be it a record or a message.
TEST_P(ActiveTaskReading, GivesRecordOrMessage) {
  EXPECT_EQ(GetParam().reader(GetParam().input), GetParam().expected);
}

// The compact text of a sample with one key's value replaced (or the key removed when
// `value` is empty).
template <class T>
std::string with(const T& record, std::string_view key, std::string_view value) {
  // `Json` keeps its keys in insertion order, so a replaced value stays at its declared place. The
  // result can therefore serve as the input and also as the expected compact output of the same
  // case. `T` may be `Json` itself, which is how two keys are changed: the result of an inner call
  // is parsed and passed in again.
  Json j = to_json(record);
  // Because an empty argument means removal, a JSON empty string has to be passed with its quotes,
  // as two quote characters.
  if (value.empty()) j.erase(std::string(key));
  else j[std::string(key)] = Json::parse(value);
  return dump_compact(j);
}

// A work plan with only its required keys, plus an unknown key `later` whose nested value must be
// skipped whole, array and null included.
const std::string kPlanMinimal =
    R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
    R"("issueTitle":"t","objective":"o","contextSummary":"c","branchName":"b","fileTargets":[],"steps":[],)"
    R"("validationCommands":[],"risks":[],"blockers":[],"generatedAt":5,"later":{"x":[1,null]}})";
// What `kPlanMinimal` must become. The absent optionals `issueUrl` and `issueBodySummary` appear
// as null at their declared places, `source` takes `localHeuristic`, and `later` is gone.
const std::string kPlanMinimalWritten =
    R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
    R"("issueTitle":"t","issueUrl":null,"issueBodySummary":null,"objective":"o","contextSummary":"c",)"
    R"("branchName":"b","fileTargets":[],"steps":[],"validationCommands":[],"risks":[],"blockers":[],)"
    R"("source":"localHeuristic","aiProvider":null,"aiModel":null,"generatedAt":5})";

// Pairs the smallest accepted input of a record with its full written form. The eight stored
// records go through both readers, since absent keys must be filled in the same way whichever
// route is taken. The draft options follow with their own short cases.
std::vector<ReadCase> minimal_and_default_cases() {
  // The issue number -1 shows that the sign is not checked, only the i32 range. `headSha` is a key
  // this record does not declare, so it is dropped.
  const std::string impl_min =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":-1,)"
      R"("issueTitle":"t","branchName":"b","summary":"s","files":[],"validationCommands":[],"risks":[],)"
      R"("blockers":[],"generatedAt":0,"headSha":"abc"})";
  const std::string impl_min_written =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":-1,)"
      R"("issueTitle":"t","branchName":"b","summary":"s","files":[],"validationCommands":[],"risks":[],)"
      R"("blockers":[],"source":"localHeuristic","aiProvider":null,"aiModel":null,"queuedActionId":null,)"
      R"("queuedAt":null,"generatedAt":0})";
  // The queued keys come after `generatedAt` here but are written before it, since output follows
  // declared order and not input order. A `queuedAt` of 0 must stay 0: it is a present value,
  // distinct from null.
  const std::string preview_min =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","implementationProposalId":"ip","implementationActionId":"ia",)"
      R"("summary":"s","files":[],"validationCommands":[],"risks":[],"blockers":[],"generatedAt":3,)"
      R"("queuedActionId":null,"queuedAt":0})";
  const std::string preview_min_written =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","implementationProposalId":"ip","implementationActionId":"ia",)"
      R"("summary":"s","files":[],"validationCommands":[],"risks":[],"blockers":[],"source":"localHeuristic",)"
      R"("aiProvider":null,"aiModel":null,"queuedActionId":null,"queuedAt":0,"generatedAt":3})";
  // Leaves out the five keys that have defaults, from `source` to `queuedAt`. They come back
  // together between `blockers` and `generatedAt`.
  const std::string fix_min =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","pullRequestNumber":0,"pullRequestUrl":"u","feedbackWorkPlanId":"f",)"
      R"("summary":"s","files":[],"validationCommands":[],"risks":[],"blockers":[],"generatedAt":3})";
  const std::string fix_min_written =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","pullRequestNumber":0,"pullRequestUrl":"u","feedbackWorkPlanId":"f",)"
      R"("summary":"s","files":[],"validationCommands":[],"risks":[],"blockers":[],"source":"localHeuristic",)"
      R"("aiProvider":null,"aiModel":null,"queuedActionId":null,"queuedAt":null,"generatedAt":3})";
  // `objective` and `aiProvider` belong to the work plan but not to the feedback plan, so they are
  // skipped without a look at their type: even the number 5 under `aiProvider` causes no message.
  // The signal's kind is given as an object with a null value, which reads as the plain name
  // `info`, and its absent `url`, `path` and `line` become null.
  const std::string feedback_min =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","pullRequestNumber":-1,"pullRequestUrl":"u","summary":"s",)"
      R"("signals":[{"kind":{"info":null},"title":"t","detail":"d","tone":"success"}],"fileTargets":[],"steps":[],)"
      R"("validationCommands":[],"risks":[],"blockers":[],"generatedAt":3,"objective":"ignored","aiProvider":5})";
  const std::string feedback_min_written =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","pullRequestNumber":-1,"pullRequestUrl":"u","summary":"s",)"
      R"("signals":[{"kind":"info","title":"t","detail":"d","tone":"success","url":null,"path":null,"line":null}],)"
      R"("fileTargets":[],"steps":[],"validationCommands":[],"risks":[],"blockers":[],"source":"localHeuristic",)"
      R"("generatedAt":3})";
  // The limits come as an array and are matched by position: 8 goes to `maxFiles`, 24576 to
  // `maxBytesPerFile` and 98304 to `maxTotalBytes`. Writing always gives the object form. The
  // empty `reason` of the skipped file is accepted as it is.
  const std::string pack_min =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("files":[{"path":"a","reason":"r","byteCount":0,"lineCount":0,"summary":"s","signals":[]}],)"
      R"("skipped":[{"path":"b","reason":""}],"limits":[8,24576,98304],"generatedAt":3})";
  const std::string pack_min_written =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("files":[{"path":"a","reason":"r","byteCount":0,"lineCount":0,"language":null,"summary":"s","signals":[]}],)"
      R"("skipped":[{"path":"b","reason":""}],"limits":{"maxFiles":8,"maxBytesPerFile":24576,"maxTotalBytes":98304},)"
      R"("generatedAt":3})";
  // Has no `draft`, so the member's initial value of true stands and is written between `body` and
  // `blockers`.
  const std::string pr_min =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","baseBranch":"main","title":"T","body":"B","blockers":[],"warnings":[],)"
      R"("generatedAt":3})";
  const std::string pr_min_written =
      R"({"id":"p","userId":"u","projectItemId":"i","workspaceId":"w","repositoryFullName":"o/r","issueNumber":1,)"
      R"("issueTitle":"t","branchName":"b","baseBranch":"main","title":"T","body":"B","draft":true,"blockers":[],)"
      R"("warnings":[],"generatedAt":3})";
  // Every key of the link is required, so the only difference between input and output is the
  // unknown key `x`.
  const std::string link = R"({"userId":"u","projectItemId":"i","workspaceId":"w","workspacePath":"/p","linkedAt":1,"x":2})";
  const std::string link_written = R"({"userId":"u","projectItemId":"i","workspaceId":"w","workspacePath":"/p","linkedAt":1})";
  // Both draft options may be missing from an object, but an array must hold a value for both,
  // hence the failure at length 1. The position quoted for a repeated key is where its second
  // value starts: in {"seed":"a","seed":"b"} the second key ends at column 18, the colon is column
  // 19 and the value begins at column 20.
  return {
      {"PlanValue", from_value<ActiveTaskWorkPlan>, kPlanMinimal, kPlanMinimalWritten},
      {"PlanText", from_text<ActiveTaskWorkPlan>, kPlanMinimal, kPlanMinimalWritten},
      {"ImplementationValue", from_value<ActiveTaskImplementationProposal>, impl_min, impl_min_written},
      {"ImplementationText", from_text<ActiveTaskImplementationProposal>, impl_min, impl_min_written},
      {"PreviewNullAndZeroQueued", from_value<ActiveTaskPatchPreview>, preview_min, preview_min_written},
      {"PreviewText", from_text<ActiveTaskPatchPreview>, preview_min, preview_min_written},
      {"FeedbackFixValue", from_value<ActiveTaskFeedbackFixProposal>, fix_min, fix_min_written},
      {"FeedbackFixText", from_text<ActiveTaskFeedbackFixProposal>, fix_min, fix_min_written},
      {"FeedbackPlanSkipsWorkPlanKeys", from_value<ActiveTaskFeedbackWorkPlan>, feedback_min, feedback_min_written},
      {"FeedbackPlanText", from_text<ActiveTaskFeedbackWorkPlan>, feedback_min, feedback_min_written},
      {"PackLimitsAsArray", from_value<ActiveTaskFileContextPack>, pack_min, pack_min_written},
      {"PackText", from_text<ActiveTaskFileContextPack>, pack_min, pack_min_written},
      {"PullRequestDraftAbsentIsTrue", from_value<ActiveTaskPullRequestProposal>, pr_min, pr_min_written},
      {"PullRequestText", from_text<ActiveTaskPullRequestProposal>, pr_min, pr_min_written},
      {"LinkValue", from_value<GitHubActiveTaskWorkspaceLink>, link, link_written},
      {"LinkText", from_text<GitHubActiveTaskWorkspaceLink>, link, link_written},
      {"OptionsEmptyObject", from_value<ActiveTaskWorkPlanDraftOptions>, "{}", R"({"lens":null,"seed":null})"},
      {"OptionsArrayOfBoth", from_value<ActiveTaskWorkPlanDraftOptions>, R"(["thorough",null])",
       R"({"lens":"thorough","seed":null})"},
      {"OptionsArrayOfOne", from_value<ActiveTaskWorkPlanDraftOptions>, R"(["thorough"])",
       "invalid length 1, expected struct ActiveTaskWorkPlanDraftOptions with 2 elements"},
      {"OptionsLensCapitalised", from_value<ActiveTaskWorkPlanDraftOptions>, R"({"lens":"Thorough"})",
       "unknown variant `Thorough`, expected one of `surgical`, `standard`, `thorough`"},
      {"OptionsSeedNumber", from_value<ActiveTaskWorkPlanDraftOptions>, R"({"seed":3})",
       "invalid type: integer `3`, expected a string"},
      {"OptionsNotARecord", from_value<ActiveTaskWorkPlanDraftOptions>, R"("thorough")",
       "invalid type: string \"thorough\", expected struct ActiveTaskWorkPlanDraftOptions"},
      {"OptionsDuplicateInText", from_text<ActiveTaskWorkPlanDraftOptions>, R"({"seed":"a","seed":"b"})",
       "duplicate field `seed` at line 1 column 20"},
  };
}

// The lambda turns the case's `name` into the test name, so a failing test can be found in the
// table without counting entries.
INSTANTIATE_TEST_SUITE_P(Minimal, ActiveTaskReading, ::testing::ValuesIn(minimal_and_default_cases()),
                         [](const auto& test) { return test.param.name; });

// Covers the rules for single values: number ranges, null against absent, missing and repeated
// keys, and which of two errors is reported. Two orders matter. A parsed value is visited in byte
// order, so with both `userId` and `body` wrong the message is about `body`. Missing fields are
// looked for in declared order, so with `objective` and `blockers` both gone the message names
// `objective`, although `blockers` sorts first.
std::vector<ReadCase> value_rule_cases() {
  const auto plan = sample_work_plan();
  const auto pr = sample_pull_request_proposal();
  const auto preview = sample_patch_preview();
  const auto pack = sample_file_context_pack();
  const auto feedback = sample_feedback_work_plan();
  const auto impl = sample_implementation_proposal();
  // The limits are tested inside a whole pack, so these cases also show that a message from a
  // nested record reaches the caller unchanged.
  auto limits_with = [&](std::string_view limits) { return with(pack, "limits", limits); };
  // Appends a file after the valid one from the sample, so the reader must get past a good element
  // before it fails. The message is the inner record's own and names neither the list nor the
  // index.
  auto preview_file = [&](std::string_view file) {
    Json j = to_json(preview);
    j["files"].push_back(Json::parse(file));
    return dump_compact(j);
  };
  // A whole number outside the range is an "invalid value", while the wrong kind of value is an
  // "invalid type". For an i32, 2147483647 is read, 2147483648 gives the first message, and 12.0
  // gives the second although it is whole. A key with a default may be absent but may not be null
  // unless its type is optional: null is refused for `source` and `draft` and accepted for
  // `aiProvider`.
  return {
      {"SourceNullRefused", from_value<ActiveTaskWorkPlan>, with(plan, "source", "null"),
       "invalid type: null, expected string or map"},
      {"AiProviderNullIsNone", from_value<ActiveTaskWorkPlan>, with(plan, "aiProvider", "null"),
       with(plan, "aiProvider", "null")},
      {"IssueNumberTop", from_value<ActiveTaskWorkPlan>, with(plan, "issueNumber", "2147483647"),
       with(plan, "issueNumber", "2147483647")},
      {"IssueNumberBottom", from_value<ActiveTaskWorkPlan>, with(plan, "issueNumber", "-2147483648"),
       with(plan, "issueNumber", "-2147483648")},
      {"IssueNumberAboveI32", from_value<ActiveTaskWorkPlan>, with(plan, "issueNumber", "2147483648"),
       "invalid value: integer `2147483648`, expected i32"},
      {"IssueNumberBelowI32", from_value<ActiveTaskPullRequestProposal>, with(pr, "issueNumber", "-2147483649"),
       "invalid value: integer `-2147483649`, expected i32"},
      {"IssueNumberWholeFloat", from_value<ActiveTaskWorkPlan>, with(plan, "issueNumber", "12.0"),
       "invalid type: floating point `12.0`, expected i32"},
      {"IssueNumberAsString", from_value<ActiveTaskWorkPlan>, with(plan, "issueNumber", R"("7")"),
       "invalid type: string \"7\", expected i32"},
      {"GeneratedAtNegative", from_value<ActiveTaskPatchPreview>, with(preview, "generatedAt", "-1"),
       "invalid value: integer `-1`, expected u64"},
      {"GeneratedAtTop", from_value<ActiveTaskPatchPreview>, with(preview, "generatedAt", "18446744073709551615"),
       with(preview, "generatedAt", "18446744073709551615")},
      {"GeneratedAtFraction", from_text<ActiveTaskImplementationProposal>, with(impl, "generatedAt", "1.5"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 721"},
      {"LineAboveI32", from_value<ActiveTaskFeedbackWorkPlan>,
       with(feedback, "signals", R"([{"kind":"info","title":"t","detail":"d","tone":"error","line":2147483648}])"),
       "invalid value: integer `2147483648`, expected i32"},
      {"LimitsNegative", from_value<ActiveTaskFileContextPack>, limits_with(R"([-1,1,1])"),
       "invalid value: integer `-1`, expected usize"},
      {"LimitsFraction", from_value<ActiveTaskFileContextPack>, limits_with(R"({"maxFiles":1,"maxBytesPerFile":2.5,"maxTotalBytes":1})"),
       "invalid type: floating point `2.5`, expected usize"},
      {"LimitsTop", from_value<ActiveTaskFileContextPack>, limits_with("[18446744073709551615,0,1]"),
       limits_with(R"({"maxFiles":18446744073709551615,"maxBytesPerFile":0,"maxTotalBytes":1})")},
      {"LimitsMissingTotal", from_value<ActiveTaskFileContextPack>, limits_with(R"({"maxFiles":1,"maxBytesPerFile":2})"),
       "missing field `maxTotalBytes`"},
      {"LimitsNotARecord", from_value<ActiveTaskFileContextPack>, limits_with("8"),
       "invalid type: integer `8`, expected struct ActiveTaskFileContextLimits"},
      {"EntryByteCountNegative", from_value<ActiveTaskFileContextPack>,
       with(pack, "files", R"([{"path":"a","reason":"r","byteCount":-1,"lineCount":0,"summary":"s","signals":[]}])"),
       "invalid value: integer `-1`, expected u64"},
      {"EntryWithoutSignals", from_value<ActiveTaskFileContextPack>,
       with(pack, "files", R"([{"path":"a","reason":"r","byteCount":1,"lineCount":0,"summary":"s"}])"),
       "missing field `signals`"},
      {"DraftNullRefused", from_value<ActiveTaskPullRequestProposal>, with(pr, "draft", "null"),
       "invalid type: null, expected a boolean"},
      {"DraftFalseKept", from_value<ActiveTaskPullRequestProposal>, with(pr, "draft", "false"), with(pr, "draft", "false")},
      {"NewFileAsString", from_value<ActiveTaskImplementationProposal>,
       with(impl, "files", R"([{"path":"a","intent":"i","expectedChanges":[],"risk":"low","newFile":"true"}])"),
       "invalid type: string \"true\", expected a boolean"},
      {"NewFileMissing", from_value<ActiveTaskImplementationProposal>,
       with(impl, "files", R"([{"path":"a","intent":"i","expectedChanges":[],"risk":"low"}])"),
       "missing field `newFile`"},
      {"PullRequestUrlNull", from_value<ActiveTaskFeedbackWorkPlan>, with(feedback, "pullRequestUrl", "null"),
       "invalid type: null, expected a string"},
      {"FileTargetsNull", from_value<ActiveTaskWorkPlan>, with(plan, "fileTargets", "null"),
       "invalid type: null, expected a sequence"},
      {"NotARecord", from_value<ActiveTaskPatchPreview>, "null", "invalid type: null, expected struct ActiveTaskPatchPreview"},
      {"EmptyObject", from_value<ActiveTaskImplementationProposal>, "{}", "missing field `id`"},
      {"OnlyUnknownKeys", from_value<ActiveTaskWorkPlan>, R"({"Id":"p","extra":1})", "missing field `id`"},
      {"FirstMissingInDeclaredOrder", from_value<ActiveTaskWorkPlan>,
       with(Json::parse(with(plan, "objective", "")), "blockers", ""), "missing field `objective`"},
      {"KeyCaseSkipped", from_value<ActiveTaskPatchPreview>,
       [&] {
         // Moves the text to a key that differs only in case. Names are compared exactly, so
         // `Summary` is skipped as unknown and the required `summary` counts as missing.
         Json j = to_json(preview);
         j["Summary"] = j["summary"];
         j.erase("summary");
         return dump_compact(j);
       }(),
       "missing field `summary`"},
      // A parsed value visits its keys in byte order: `body` before `userId`.
      {"ValueVisitsKeysInByteOrder", from_value<ActiveTaskPullRequestProposal>,
       with(Json::parse(with(pr, "userId", "1")), "body", "2"), "invalid type: integer `2`, expected a string"},
      {"ValueStepsBeforeBlockersByteOrder", from_value<ActiveTaskWorkPlan>,
       with(Json::parse(with(plan, "steps", "1")), "blockers", "1"), "invalid type: integer `1`, expected a sequence"},
      {"NestedFailureIsTheInnerMessage", from_value<ActiveTaskPatchPreview>,
       preview_file(R"({"path":"a","changeType":"create","summary":"s","unifiedDiff":"d"})"), "missing field `risk`"},
      {"ChangeTypeObjectForm", from_value<ActiveTaskPatchFileChange>,
       R"({"path":"a","changeType":{"create":null},"summary":"s","unifiedDiff":"d","risk":"low"})",
       R"({"path":"a","changeType":"create","summary":"s","unifiedDiff":"d","risk":"low"})"},
      {"DuplicateInTextFails", from_text<ActiveTaskPullRequestProposal>,
       R"({"title":"a","id":"p","title":"a"})", "duplicate field `title` at line 1 column 31"},
      {"DuplicateIdInTextFails", from_text<ActiveTaskImplementationProposal>, R"({"id":"p","id":"p"})",
       "duplicate field `id` at line 1 column 16"},
      {"DuplicateInValueKeepsLast", from_value<GitHubActiveTaskWorkspaceLink>,
       R"({"userId":"a","projectItemId":"i","workspaceId":"w","workspacePath":"/p","linkedAt":1,"userId":"b"})",
       R"({"userId":"b","projectItemId":"i","workspaceId":"w","workspacePath":"/p","linkedAt":1})"},
      {"LinkMissingPath", from_value<GitHubActiveTaskWorkspaceLink>,
       R"({"userId":"u","projectItemId":"i","workspaceId":"w","linkedAt":1})", "missing field `workspacePath`"},
      {"CommandSourceIsFreeText", from_value<ActiveTaskWorkPlanCommand>,
       R"({"label":"L","command":"c","kind":"lint","source":"localHeuristic-ish"})",
       R"({"label":"L","command":"c","kind":"lint","source":"localHeuristic-ish"})"},
      {"SignalToneDoesNotFollowKind", from_value<ActiveTaskFeedbackSignal>,
       R"({"kind":"checkFailure","title":"t","detail":"d","tone":"success","line":-1})",
       R"({"kind":"checkFailure","title":"t","detail":"d","tone":"success","url":null,"path":null,"line":-1})"},
  };
}

// Shares the fixture and test body with the first table. The prefix `ValueRules` keeps the two
// sets of test names apart.
INSTANTIATE_TEST_SUITE_P(ValueRules, ActiveTaskReading, ::testing::ValuesIn(value_rule_cases()),
                         [](const auto& test) { return test.param.name; });

// ---- the array form ---------------------------------------------------------------------------

struct LengthCase {
  std::string name;
  // Always an instance of `read_first_values`, with the record and its sample fixed as template
  // arguments, so that records of different types fit one table.
  std::string (*read_first)(size_t n);  // reads the first n values of a full sample
  // Counts the declared fields, optional ones included. It is also the number that the message
  // gives for a short array, so it must be changed when a record gains or loses a field.
  size_t full;                          // the record's key count
  // Each length below the full one and the index its message quotes.
  std::vector<std::pair<size_t, size_t>> short_lengths;
  // The name as it appears in the message after "expected struct".
  std::string record_name;
};

// Prints only the name; the lengths are already shown by the failing expectation.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

// Builds an array of exactly `n` values from the sample and reads it as `T`. The values are taken
// in declared order, so position i holds the record's field i. With a 21-field sample, n = 17
// keeps the values 0 to 16 and n = 22 adds one more at the end.
template <class T, T (*Sample)()>
std::string read_first_values(size_t n) {
  Json a = Json::array();
  // Held in a variable because `items()` only refers to the object: a range-for over `items()` of
  // a temporary would go on after the temporary is gone.
  Json full = to_json(Sample());
  // The order comes from `Json` keeping insertion order. A map sorted by key would put the values
  // at the wrong positions.
  for (auto& [k, v] : full.items()) a.push_back(v);
  while (a.size() < n) a.push_back(a.back());  // longer than the record
  // Does nothing when the array already has `n` values and leaves an empty array for n = 0.
  a.erase(a.begin() + static_cast<std::ptrdiff_t>(n), a.end());
  return from_value<T>(dump_compact(a));
}

// These wrappers have the exact type that `read_first_values` wants as its template argument, a
// function without parameters that returns the record by value.
ActiveTaskWorkPlan plan0() { return sample_work_plan(); }
ActiveTaskFeedbackWorkPlan feedback0() { return sample_feedback_work_plan(); }
ActiveTaskFeedbackFixProposal fix0() { return sample_feedback_fix_proposal(); }
ActiveTaskImplementationProposal impl0() { return sample_implementation_proposal(); }
ActiveTaskPatchPreview preview0() { return sample_patch_preview(); }
ActiveTaskFileContextPack pack0() { return sample_file_context_pack(); }
ActiveTaskPullRequestProposal pr0() { return sample_pull_request_proposal(); }
GitHubActiveTaskWorkspaceLink link0() { return sample_workspace_link(); }
ActiveTaskFeedbackSignal signal0() { return test::sample_signal(); }
ActiveTaskFileContextEntry entry0() { return test::sample_context_entry(); }
// The limits are taken from the pack sample, so this case and the pack case work on the same
// numbers.
ActiveTaskFileContextLimits limits0() { return sample_file_context_pack().limits; }
ActiveTaskWorkPlanStep step0() { return test::sample_step(); }
ActiveTaskWorkPlanCommand command0() { return test::sample_command(); }
ActiveTaskImplementationFileProposal file_proposal0() { return test::sample_file_proposal(); }
ActiveTaskPatchFileChange file_change0() { return test::sample_file_change(); }

class ActiveTaskArrayForm : public ::testing::TestWithParam<LengthCase> {};

// Checks an array at its full length, at the listed shorter lengths and at one above the full
// length. The wording differs by side: too short names the record and its field count, too long
// names only the array.
TEST_P(ActiveTaskArrayForm, FullReadsShortAndLongFail) {
  const auto& c = GetParam();
  // A record written back starts with a brace and the reader's messages start with a word, so the
  // first character tells success from failure. The full answer is printed if the check fails.
  EXPECT_EQ(c.read_first(c.full).rfind("{", 0), 0u) << c.read_first(c.full);
  // `length` is how many values are given and `quoted` is the number the message must carry. The
  // two differ where the array stops at a field that has a default.
  for (auto [length, quoted] : c.short_lengths)
    EXPECT_EQ(c.read_first(length),
              fmt("invalid length {}, expected struct {} with {} elements", quoted, c.record_name, c.full))
        << "length " << length;
  EXPECT_EQ(c.read_first(c.full + 1), fmt("invalid length {}, expected fewer elements in array", c.full + 1));
}

// The second number of a pair is the index of the first missing field that has no default. In the
// work plan `blockers` is field 16, `source`, `aiProvider` and `aiModel` are 17 to 19, and
// `generatedAt` is 20. An array of 16 values therefore fails at 16, but one of 17 passes over the
// three defaults and fails at 20. In the pull request proposal only `draft`, field 11, is passed
// over, so 11 values fail at 12.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ActiveTaskArrayForm,
    ::testing::Values(
        // Trailing defaults do not rescue an array that stops before `generatedAt`.
        LengthCase{"WorkPlan", read_first_values<ActiveTaskWorkPlan, plan0>, 21,
                   {{0, 0}, {7, 7}, {16, 16}, {17, 20}, {18, 20}, {20, 20}}, "ActiveTaskWorkPlan"},
        LengthCase{"FeedbackWorkPlan", read_first_values<ActiveTaskFeedbackWorkPlan, feedback0>, 19,
                   {{16, 16}, {17, 18}, {18, 18}}, "ActiveTaskFeedbackWorkPlan"},
        LengthCase{"FeedbackFix", read_first_values<ActiveTaskFeedbackFixProposal, fix0>, 22,
                   {{15, 15}, {16, 21}, {21, 21}}, "ActiveTaskFeedbackFixProposal"},
        LengthCase{"Implementation", read_first_values<ActiveTaskImplementationProposal, impl0>, 19,
                   {{0, 0}, {12, 12}, {13, 18}, {14, 18}, {18, 18}}, "ActiveTaskImplementationProposal"},
        LengthCase{"PatchPreview", read_first_values<ActiveTaskPatchPreview, preview0>, 21,
                   {{14, 14}, {15, 20}, {20, 20}}, "ActiveTaskPatchPreview"},
        LengthCase{"Pack", read_first_values<ActiveTaskFileContextPack, pack0>, 10, {{9, 9}},
                   "ActiveTaskFileContextPack"},
        LengthCase{"PullRequest", read_first_values<ActiveTaskPullRequestProposal, pr0>, 15,
                   {{10, 10}, {11, 12}, {12, 12}, {14, 14}}, "ActiveTaskPullRequestProposal"},
        LengthCase{"Link", read_first_values<GitHubActiveTaskWorkspaceLink, link0>, 5, {{4, 4}},
                   "GitHubActiveTaskWorkspaceLink"},
        // Middle optionals may hold null but must be there.
        LengthCase{"Signal", read_first_values<ActiveTaskFeedbackSignal, signal0>, 7, {{4, 4}, {6, 6}},
                   "ActiveTaskFeedbackSignal"},
        LengthCase{"Entry", read_first_values<ActiveTaskFileContextEntry, entry0>, 7, {{4, 4}, {6, 6}},
                   "ActiveTaskFileContextEntry"},
        LengthCase{"Limits", read_first_values<ActiveTaskFileContextLimits, limits0>, 3, {{2, 2}},
                   "ActiveTaskFileContextLimits"},
        LengthCase{"Step", read_first_values<ActiveTaskWorkPlanStep, step0>, 4, {{3, 3}}, "ActiveTaskWorkPlanStep"},
        LengthCase{"Command", read_first_values<ActiveTaskWorkPlanCommand, command0>, 4, {{3, 3}},
                   "ActiveTaskWorkPlanCommand"},
        LengthCase{"FileProposal", read_first_values<ActiveTaskImplementationFileProposal, file_proposal0>, 5,
                   {{4, 4}}, "ActiveTaskImplementationFileProposal"},
        LengthCase{"FileChange", read_first_values<ActiveTaskPatchFileChange, file_change0>, 5, {{4, 4}},
                   "ActiveTaskPatchFileChange"}),
    [](const auto& test) { return test.param.name; });

// A plain `TEST` does not use the fixture class of the same name. The parameterised cases run
// under the prefix `Lengths/`, so the two suites stay separate.
TEST(ActiveTaskArrayForm, MiddleOptionalsAcceptNullAndPlanArrayEqualsObject) {
  auto plan = sample_work_plan();
  Json a = Json::array();
  const Json object = to_json(plan);
  for (auto& [k, v] : object.items()) a.push_back(v);
  // Arrays have no keys, so these indexes count declared fields from 0. They must move if a field
  // is put in before `issueUrl`.
  a[7] = nullptr;  // issueUrl
  a[8] = nullptr;  // issueBodySummary
  // Goes from the in-memory value to a node without passing through text, unlike the cases in the
  // tables.
  auto read = read_value<ActiveTaskWorkPlan>(json::from_nlohmann(a));
  ASSERT_TRUE(read) << read.error();
  // Apply the same change to the expected record: null at a position must give an empty optional
  // and leave the other fields at their values.
  plan.issue_url.reset();
  plan.issue_body_summary.reset();
  EXPECT_EQ(*read, plan);
  // Trailing "none by default" values may be left off only before a value that has a default.
  auto options = read_value<ActiveTaskWorkPlanDraftOptions>(json::from_nlohmann(Json::array({"surgical", "seed-1"})));
  ASSERT_TRUE(options);
  // Position 0 is the lens, given by its name, and position 1 is the seed.
  EXPECT_EQ(options->lens, ActiveTaskWorkPlanLens::surgical);
  EXPECT_EQ(options->seed, "seed-1");
}

// ---- enumerations -------------------------------------------------------------------------------

struct EnumCase {
  std::string name;
  std::string (*read)(std::string_view input);
  // The first name must start with a lower-case ASCII letter, because the test builds a
  // capitalised variant from it by arithmetic.
  std::vector<std::string> names;  // in declared order
  // The wording depends on the number of names: two are joined by "or", as in the `Source` case,
  // while three or more are listed after "one of".
  std::string unknown_message;     // for the name "Nope"
};

void PrintTo(const EnumCase& c, std::ostream* os) { *os << c.name; }

// Answers the name of the value read, or the message. The input must be valid JSON, since the
// parse result is used directly.
template <class E>
std::string read_enum(std::string_view input) {
  auto node = json::parse(input, json::ParseMode::Value);
  auto r = read_value<E>(*node);
  return r ? std::string(enum_name(*r)) : r.error();
}

class ActiveTaskEnumerations : public ::testing::TestWithParam<EnumCase> {};

// A value may be written as its name or as an object with that name as its only key and null as
// the value. Both forms must give the same value, and an unknown name must give the same message
// in both.
TEST_P(ActiveTaskEnumerations, NamesBothFormsAndMessages) {
  const auto& c = GetParam();
  for (const auto& n : c.names) {
    EXPECT_EQ(c.read("\"" + n + "\""), n);
    EXPECT_EQ(c.read("{\"" + n + "\":null}"), n);
  }
  EXPECT_EQ(c.read(R"("Nope")"), c.unknown_message);
  EXPECT_EQ(c.read(R"({"Nope":null})"), c.unknown_message);
  std::string capital = c.names[0];
  // Shifts the letter from lower to upper case, so `surgical` becomes `Surgical`. Only inequality
  // is checked next, since the full message differs for each enumeration.
  capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
  EXPECT_NE(c.read("\"" + capital + "\""), c.names[0]);
  // The name is known here, so the complaint is about what it holds: only null is accepted under
  // it.
  EXPECT_EQ(c.read("{\"" + c.names[0] + "\":1}"), "invalid type: integer `1`, expected unit");
  // An object without keys names no value, so it gets a message of its own rather than "unknown
  // variant".
  EXPECT_EQ(c.read("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(c.read("null"), "invalid type: null, expected string or map");
}

INSTANTIATE_TEST_SUITE_P(
    All, ActiveTaskEnumerations,
    ::testing::Values(
        EnumCase{"Lens", read_enum<ActiveTaskWorkPlanLens>, {"surgical", "standard", "thorough"},
                 "unknown variant `Nope`, expected one of `surgical`, `standard`, `thorough`"},
        EnumCase{"Source", read_enum<ActiveTaskWorkPlanSource>, {"localHeuristic", "aiProvider"},
                 "unknown variant `Nope`, expected `localHeuristic` or `aiProvider`"},
        EnumCase{"Tone", read_enum<WorkPlanTone>, {"neutral", "success", "warning", "error"},
                 "unknown variant `Nope`, expected one of `neutral`, `success`, `warning`, `error`"},
        EnumCase{"SignalKind",
                 read_enum<ActiveTaskFeedbackSignalKind>,
                 {"checkFailure", "checkPending", "reviewChange", "reviewComment", "permissionWarning", "info"},
                 "unknown variant `Nope`, expected one of `checkFailure`, `checkPending`, `reviewChange`, "
                 "`reviewComment`, `permissionWarning`, `info`"},
        EnumCase{"ChangeType", read_enum<ActiveTaskPatchChangeType>, {"modify", "create", "delete"},
                 "unknown variant `Nope`, expected one of `modify`, `create`, `delete`"},
        EnumCase{"Risk", read_enum<ActionRisk>, {"low", "medium", "high"},
                 "unknown variant `Nope`, expected one of `low`, `medium`, `high`"},
        EnumCase{"AiProvider", read_enum<AiProviderId>, {"mock", "brimvale", "codex", "claude"},
                 "unknown variant `Nope`, expected one of `mock`, `brimvale`, `codex`, `claude`"}),
    [](const auto& test) { return test.param.name; });

TEST(ActiveTaskEnumerations, SignalTonesAndLensTexts) {
  using K = ActiveTaskFeedbackSignalKind;
  // The tone that `feedback_signal_tone` gives for a kind. Reading does not apply it: a stored
  // signal keeps the tone it was written with, as the case `SignalToneDoesNotFollowKind` shows.
  const std::pair<K, WorkPlanTone> tones[] = {
      {K::checkFailure, WorkPlanTone::error},        {K::checkPending, WorkPlanTone::warning},
      {K::reviewChange, WorkPlanTone::error},        {K::reviewComment, WorkPlanTone::warning},
      {K::permissionWarning, WorkPlanTone::warning}, {K::info, WorkPlanTone::success}};
  for (auto [kind, tone] : tones) EXPECT_EQ(feedback_signal_tone(kind), tone) << enum_name(kind);

  // Labels and intents are compared in full, so rewording a lens means changing it here as well.
  EXPECT_EQ(work_plan_lens_text(ActiveTaskWorkPlanLens::surgical).label, "Surgical");
  EXPECT_EQ(work_plan_lens_text(ActiveTaskWorkPlanLens::surgical).intent,
            "smallest viable change; avoid broad refactors and add tests only when they are necessary");
  EXPECT_EQ(work_plan_lens_text(ActiveTaskWorkPlanLens::standard).label, "Standard");
  EXPECT_EQ(work_plan_lens_text(ActiveTaskWorkPlanLens::standard).intent,
            "targeted implementation with enough context and focused validation for normal product work");
  EXPECT_EQ(work_plan_lens_text(ActiveTaskWorkPlanLens::thorough).label, "Thorough");
  EXPECT_EQ(work_plan_lens_text(ActiveTaskWorkPlanLens::thorough).intent,
            "broader inspection and validation; include adjacent files or tests when they reduce meaningful risk");
}

// ---- writing ----------------------------------------------------------------------------------

template <class T>
void expect_round_trips(const T& record) {
  // Takes a record through three readings: compact text, pretty text, and compact text by way of a
  // parsed value. Each result must equal the original. The assertions leave only this helper when
  // they fail, so the caller goes on to its next record.
  const std::string compact = write_compact(record);
  auto from_compact = read_text<T>(compact);
  ASSERT_TRUE(from_compact) << from_compact.error();
  EXPECT_EQ(*from_compact, record);
  // Writes the record that was just read and not the original, so the second reading builds on the
  // first.
  const std::string pretty = write_pretty(*from_compact);
  // A line break followed by two spaces and a quote shows that the output is really indented.
  // Without this check, compact output would pass as pretty.
  EXPECT_NE(pretty.find("\n  \""), std::string::npos);
  auto from_pretty = read_text<T>(pretty);
  ASSERT_TRUE(from_pretty) << from_pretty.error();
  EXPECT_EQ(*from_pretty, record);
  auto from_value_form = read_text_as_value<T>(compact);
  ASSERT_TRUE(from_value_form) << from_value_form.error();
  EXPECT_EQ(*from_value_form, record);
}

TEST(ActiveTaskWriting, CompactReadPrettyReadIsEqualForEveryRecord) {
  expect_round_trips(sample_work_plan());
  expect_round_trips(sample_feedback_work_plan());
  expect_round_trips(sample_implementation_proposal());
  expect_round_trips(sample_feedback_fix_proposal());
  expect_round_trips(sample_patch_preview());
  expect_round_trips(sample_file_context_pack());
  expect_round_trips(sample_pull_request_proposal());
  expect_round_trips(sample_workspace_link());
  expect_round_trips(ActiveTaskWorkPlanDraftOptions{ActiveTaskWorkPlanLens::thorough, "s"});
  // Texts are kept as they are: white space, escapes and non-ASCII.
  auto plan = sample_work_plan();
  // Mixes characters that must be escaped in JSON (quotes, line break, tab, backslash, control
  // character 1) with non-ASCII text and blanks at both ends. The space after \x01 also ends the
  // hex escape, which would otherwise take in any hex digits that follow.
  plan.objective = "  \"quoted\"\n\ttabbed \\ é ☃ \x01 ";
  // Together with the cleared list below, this covers empty optionals and an empty list, which the
  // round trip must bring back as empty.
  plan.issue_url.reset();
  plan.ai_provider.reset();
  plan.risks.clear();
  expect_round_trips(plan);
}

// Fixes the stored text character by character: declared order, no white space and enumerations by
// name. In the raw string `\n` is a backslash and a letter, so the expected diff holds JSON
// escapes and not real line breaks.
TEST(ActiveTaskWriting, PatchPreviewCompactIsExact) {
  EXPECT_EQ(
      write_compact(sample_patch_preview()),
      R"({"id":"active-task-patch-preview-47d9e1a8f79885a9","userId":"u1","projectItemId":"PVTI_1",)"
      R"("workspaceId":"ws-0123456789abcdef","repositoryFullName":"octo/app","issueNumber":42,)"
      R"("issueTitle":"Fix the login","branchName":"feature/x",)"
      R"("implementationProposalId":"active-task-implementation-47d9e1a8f79885a9",)"
      R"("implementationActionId":"ws-0123456789abcdef-implementation-7e6177985bacbabd","summary":"Fix the handler.",)"
      R"("files":[{"path":"src/login.ts","changeType":"delete","summary":"Remove the old handler.",)"
      R"("unifiedDiff":"--- a/src/login.ts\n+++ b/src/login.ts\n","risk":"high"}],)"
      R"("validationCommands":[{"label":"Test","command":"npm test","kind":"test","source":"package.json"}],)"
      R"("risks":["Sessions may break."],"blockers":["Does not apply."],"source":"aiProvider","aiProvider":"mock",)"
      R"("aiModel":"Codex CLI","queuedActionId":"ws-0123456789abcdef-patch-66c093f532fa58b8","queuedAt":1700000100,)"
      R"("generatedAt":1700000000})");
}

// `to_json_value` gives a value whose keys are sorted, unlike the text writers. The limits show
// the difference: `maxFiles` is declared first but `maxBytesPerFile` is printed first, because B
// sorts before F.
TEST(ActiveTaskWriting, ValueFormsPrintTheirKeysInByteOrder) {
  EXPECT_EQ(to_json_value(test::sample_step()).dump(),
            R"({"detail":"Read the target files.","id":"inspect-target","title":"Inspect","tone":"warning"})");
  EXPECT_EQ(to_json_value(test::sample_command()).dump(),
            R"({"command":"npm test","kind":"test","label":"Test","source":"package.json"})");
  EXPECT_EQ(to_json_value(test::sample_signal()).dump(),
            R"({"detail":"Rename this.","kind":"reviewComment","line":12,"path":"src/login.ts",)"
            R"("title":"src/login.ts:12","tone":"warning","url":"https://github.com/octo/app/pull/7#r1"})");
  EXPECT_EQ(to_json_value(test::sample_file_proposal()).dump(),
            R"({"expectedChanges":["Check the token."],"intent":"Fix the handler.","newFile":true,)"
            R"("path":"src/login.ts","risk":"medium"})");
  EXPECT_EQ(to_json_value(test::sample_context_entry()).dump(),
            R"({"byteCount":1200,"language":"TypeScript","lineCount":40,"path":"src/login.ts",)"
            R"("reason":"Holds the form.","signals":["exports login"],"summary":"A form handler."})");
  EXPECT_EQ(to_json_value(limits0()).dump(), R"({"maxBytesPerFile":24576,"maxFiles":8,"maxTotalBytes":98304})");
  EXPECT_EQ(to_json_value(ActiveTaskFileContextSkipped{"a", "Binary file skipped."}).dump(),
            R"({"path":"a","reason":"Binary file skipped."})");
  // A source file that does not exist yet: zero counts, no language and empty content. These keys
  // must still be written, with null for the language, rather than left out.
  PatchSourceFile fresh{.path = "src/new.ts",
                        .exists = false,
                        .byte_count = 0,
                        .line_count = 0,
                        .language = std::nullopt,
                        .proposal_intent = "Add it.",
                        .expected_changes = {"Export a helper."},
                        .content = ""};
  EXPECT_EQ(to_json_value(fresh).dump(),
            R"({"byteCount":0,"content":"","exists":false,"expectedChanges":["Export a helper."],)"
            R"("language":null,"lineCount":0,"path":"src/new.ts","proposalIntent":"Add it."})");
  // The text forms keep declared order.
  EXPECT_EQ(write_compact(fresh),
            R"({"path":"src/new.ts","exists":false,"byteCount":0,"lineCount":0,"language":null,)"
            R"("proposalIntent":"Add it.","expectedChanges":["Export a helper."],"content":""})");
}

// Checks the conversion from a feedback fix to an implementation proposal. The id must stay the
// same, and so must the queued action and its time.
TEST(ActiveTaskWriting, FeedbackFixAsImplementationKeepsIdAndQueuedKeys) {
  auto fix = sample_feedback_fix_proposal();
  auto impl = feedback_fix_as_implementation_proposal(fix);
  EXPECT_EQ(impl.id, fix.id);
  EXPECT_EQ(impl.queued_action_id, fix.queued_action_id);
  EXPECT_EQ(impl.queued_at, fix.queued_at);
  // Every shared key carries over; the three feedback keys are gone.
  Json fix_json = to_json(fix);
  fix_json.erase("pullRequestNumber");
  fix_json.erase("pullRequestUrl");
  fix_json.erase("feedbackWorkPlanId");
  // Compares text and not parsed values, so the key order must match too. After the three keys are
  // erased, the rest of the feedback fix has to follow the implementation proposal's declared
  // order.
  EXPECT_EQ(dump_compact(fix_json), write_compact(impl));
}

// Sets only a few members and leaves the others of the preflight and the plan at their defaults,
// which is enough to check the outer shape.
TEST(ActiveTaskWriting, BranchQueueResultWritesFourKeysAndItsMessage) {
  GitBranchQueueResult result;
  result.preflight.target_branch = "feature/x";
  result.plan.id = "plan-1";
  result.queued_action_id = "ws-1-branch-0000000000000001";
  result.message = branch_queue_message("feature/x");
  EXPECT_EQ(result.message,
            "Queued branch preparation for feature/x. Approval is required before any Git operation runs.");
  Json j = Json::parse(write_compact(result));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) {
    keys.push_back(k);
    EXPECT_FALSE(v.is_null()) << k;
  }
  // The order is part of the check. It is the declared order, as sorting would put `plan` before
  // `preflight`.
  EXPECT_EQ(keys, (std::vector<std::string>{"preflight", "plan", "queuedActionId", "message"}));
  // A nested record must be written just as it is on its own, so it is compared with its separate
  // output, parsed again.
  EXPECT_EQ(j["preflight"], Json::parse(write_compact(result.preflight)));
  EXPECT_EQ(j["plan"], Json::parse(write_compact(result.plan)));
}

}  // namespace
}  // namespace bv
