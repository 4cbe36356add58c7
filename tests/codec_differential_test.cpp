// The codec writes JSON text itself. These tests hold its output, compact and pretty, byte for
// byte to nlohmann-json's dump of the same value as a JSON tree, for every record kind: each
// record is filled field by field from its own declaration with values that stress the writer
// (escapes, non-ASCII and invalid UTF-8 text, integer extremes, floating-point forms, absent
// optionals, empty and nested lists, free JSON values), and the shared sample records are
// written too.
//
// A new record goes into `AllRecords` below; the last test fails while a declared record is
// missing from it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/action_records.hpp"
#include "core/active_task_pipeline_records.hpp"
#include "core/active_task_records.hpp"
#include "core/ai_draft_records.hpp"
#include "core/ai_provider_records.hpp"
#include "core/audit_event.hpp"
#include "core/codec.hpp"
#include "core/command_invocation.hpp"
#include "core/desktop_auth.hpp"
#include "core/git_records.hpp"
#include "core/github_records.hpp"
#include "core/pull_request_records.hpp"
#include "core/scan_records.hpp"
#include "core/workspace_records.hpp"
#include "desktop/control_plane/agent.hpp"
#include "desktop/control_plane/event_sync.hpp"
#include "desktop/control_plane/login.hpp"
#include "desktop/control_plane/monitor.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "desktop/github/connection_records.hpp"
#include "desktop/shell/health.hpp"
#include "desktop/updater/update_download.hpp"
#include "desktop/updater/updater.hpp"
#include "tests/support/active_task_samples.hpp"

namespace bv {
namespace {

template <class... Ts>
struct RecordList {};

using AllRecords = RecordList<
    // core/
    GitHubOperationInvocation, ActionProposal, ActionQueueItem, ApprovalResult, ExecutionPolicy, AutomationPlanContext,
    AutomationPlan, ActionExecutionRecord, ExecutionResult, ActiveTaskWorkPlanFileTarget, ActiveTaskWorkPlanStep,
    ActiveTaskWorkPlanCommand, ActiveTaskWorkPlan, ActiveTaskWorkPlanDraftOptions, ActiveTaskFeedbackSignal,
    ActiveTaskFeedbackWorkPlan, ActiveTaskImplementationFileProposal, ActiveTaskImplementationProposal,
    ActiveTaskFeedbackFixProposal, ActiveTaskPatchFileChange, ActiveTaskPatchPreview, ActiveTaskFileContextEntry,
    ActiveTaskFileContextSkipped, ActiveTaskFileContextLimits, ActiveTaskFileContextPack, PatchSourceFile,
    ActiveTaskPullRequestProposal, ActiveTaskChangeSummary, ActiveTaskPushPreflight, ExecutionPreview,
    GitHubActiveTaskWorkspaceLink, GitBranchQueueResult, AuditEvent, CommandInvocation,
    DesktopAuthSession, GitOperationInvocation, GitChangedFileSummary, GitBranchPreflightResult,
    GitHubRepositorySelection, GitHubProjectAutomationPolicy, GitHubAppInstallationConnection, GitHubActiveTask,
    GitHubReadyTask, GitHubTaskIntakeRule, GitHubTaskPollResult, GitHubTaskClaimRequest, GitHubTaskClaimResult,
    GitHubTaskReviewRequest, GitHubTaskReviewResult, WorkspaceFile, LanguageSummary, ScanLimits, ProjectScript,
    ProjectCommand, GitStatusSummary, WorkspaceRisk, WorkspaceProfile, WorkspaceScanFingerprint, WorkspaceScanFreshness,
    WorkspaceScanResult, WorkspaceSummary, WorkspaceTrust, OnboardingProfile, AiProviderConfig,
    AiProviderRuntimeLastCall, AiProviderRuntimeDetails, AiProviderReadiness, AiWorkPlanFileTargetDraft,
    AiWorkPlanStepDraft, AiWorkPlanCommandDraft, AiWorkPlanDraft, AiImplementationFileProposalDraft,
    AiImplementationProposalDraft, AiPatchFileChangeDraft, AiPatchPreviewDraft,
    // desktop/
    ControlPlanePersistenceInfo, ControlPlaneDataBoundary, ControlPlaneCapabilities, ControlPlaneCheckResult,
    AgentInstallationRegisterRequest, AgentInstallationRegistrationResult, AgentHeartbeatRequest, AgentHeartbeatResult,
    ControlPlaneRegistrationResult, ControlPlaneHeartbeatResult, ControlPlaneEventSyncState, AgentEventRedaction,
    AgentEventEnvelope, AgentEventIngestResult, ControlPlaneEventSyncResult, DesktopAuthLoginStartResult,
    DesktopAuthSessionExchangeRequest, DesktopAuthSessionExchangeResult, AgentInstallationSummary,
    AgentInstallationListResult, AgentEventSummary, AgentEventListResult, ControlPlaneMonitoringSnapshot,
    DesktopAuthStatus, DeveloperOptionsAccess, ControlPlaneSettings, GitHubConnectionModeState, GitHubAppConnectRequest,
    GitHubAppConnectStartResult, GitHubAppConnectionStatus, GitHubPersonalConnectStartResult,
    GitHubPersonalConnectionSummary, GitHubPersonalConnectionStatus, GitHubRepositorySummary,
    GitHubRepositoryListResult, GitHubRepositorySelectRequest, GitHubRepositorySelectResult, GitHubProjectStatusOption,
    GitHubProjectStatusField, GitHubProjectSummary, GitHubProjectListResult, GitHubProjectAutomationSaveRequest,
    GitHubProjectAutomationSaveResult, GitHubPullRequestSummary, GitHubPullRequestCreateRequest,
    GitHubPullRequestCreateResult, GitHubPullRequestStatusRequest, GitHubPullRequestStatusResult,
    GitHubPullRequestCheckRun, GitHubPullRequestCheckSummary, GitHubPullRequestReview, GitHubPullRequestReviewComment,
    GitHubPullRequestReviewSummary, GitHubPullRequestFeedbackResult, HealthStatus, DesktopUpdateDownloadResult, updater::Manifest,
    updater::UpdateRecord, updater::CheckArgs, updater::DownloadArgs>;

// ---- values from the field declarations ----------------------------------------------------------

// Picks deterministically from the case tables; each call moves on.
struct Picker {
  std::uint64_t state;
  int depth = 0;
  size_t next(size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((state >> 33) % n);
  }
};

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

template <class T>
struct Make;

template <class T>
T make(Picker& p) {
  return Make<T>::run(p);
}

template <>
struct Make<std::string> {
  static std::string run(Picker& p) { return texts()[p.next(texts().size())]; }
};
template <>
struct Make<bool> {
  static bool run(Picker& p) { return p.next(2) == 1; }
};
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Make<I> {
  static I run(Picker& p) {
    const I values[] = {0, 1, 42, std::numeric_limits<I>::max(), std::numeric_limits<I>::min(),
                        static_cast<I>(std::numeric_limits<I>::max() / 3)};
    return values[p.next(std::size(values))];
  }
};
template <>
struct Make<Usize> {
  static Usize run(Picker& p) { return Usize(make<std::uint64_t>(p)); }
};
template <>
struct Make<double> {
  static double run(Picker& p) {
    const double values[] = {0.0,     -0.0,   1.0,   0.1,    1.5,   -2.25,  100.0, 1e15,   1e16,
                             1e20,    1e-4,   1e-5,  1e300,  5e-324, 3.141592653589793,  123456789.125,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    return values[p.next(std::size(values))];
  }
};
template <>
struct Make<Json> {
  static Json run(Picker& p) { return json_value(p); }
};
template <class T>
struct Make<std::optional<T>> {
  static std::optional<T> run(Picker& p) {
    if (p.next(3) == 0) return std::nullopt;
    return make<T>(p);
  }
};
template <class T>
struct Make<std::vector<T>> {
  static std::vector<T> run(Picker& p) {
    size_t n = p.depth > 3 ? 0 : p.next(4);
    ++p.depth;
    std::vector<T> out;
    for (size_t i = 0; i < n; ++i) out.push_back(make<T>(p));
    --p.depth;
    return out;
  }
};
template <codec::EnumType E>
struct Make<E> {
  static E run(Picker& p) { return static_cast<E>(p.next(enum_names(E{}).size())); }
};
template <codec::RecordType R>
struct Make<R> {
  static R run(Picker& p) {
    R r{};
    std::apply([&](const auto&... f) { ((r.*(f.member) = make<typename std::decay_t<decltype(f)>::Member>(p)), ...); },
               R::fields());
    return r;
  }
};

// ---- the comparison ------------------------------------------------------------------------------

std::string reference_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string reference_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

template <class T>
void expect_same_bytes(const T& value, std::string_view what) {
  SCOPED_TRACE(what);
  Json tree = to_json(value);
  std::string compact = write_compact(value);
  std::string pretty = write_pretty(value);
  EXPECT_EQ(compact, reference_compact(tree));
  EXPECT_EQ(pretty, reference_pretty(tree));
  EXPECT_EQ(compact_from_pretty(pretty), compact);
}

template <class R>
void check_record() {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    Picker p{seed * 0x9E3779B97F4A7C15ull};
    R value = make<R>(p);
    expect_same_bytes(value, std::string(R::record_name) + " #" + std::to_string(seed));
    // The list form, as the stored lists hold records.
    expect_same_bytes(std::vector<R>{value, make<R>(p)}, std::string(R::record_name) + " list #" + std::to_string(seed));
  }
  expect_same_bytes(R{}, std::string(R::record_name) + " default");
  expect_same_bytes(std::vector<R>{}, std::string(R::record_name) + " empty list");
}

template <class... Rs>
void check_all(RecordList<Rs...>) {
  (check_record<Rs>(), ...);
}

template <class... Rs>
std::set<std::string> names_of(RecordList<Rs...>) {
  return {std::string(Rs::record_name)...};
}

TEST(CodecDifferential, EveryRecordKindWritesTheBytesOfTheTreeDump) { check_all(AllRecords{}); }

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

// Every record a header declares is in `AllRecords`.
TEST(CodecDifferential, TheListHoldsEveryDeclaredRecord) {
  const std::set<std::string> listed = names_of(AllRecords{});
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
            << m[1] << " (" << path.lexically_relative(root).native() << ") is missing from AllRecords";
      }
    }
  }
}

}  // namespace
}  // namespace bv
