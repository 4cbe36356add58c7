// The feedback work plan command on a busy task: a feedback argument of 300 check runs and 300
// inline comments, 100 stored plans and a full audit log of 500 events. One draft reads the three
// arguments, drafts, rewrites the plans file and the audit log. It should cost at most twice the
// baseline of the same run: nlohmann's parse of the argument and of both files, and the dump and
// atomic write of both files.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/drafting/feedback_plan.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/shell/state_files.hpp"
#include "tests/support/active_task_samples.hpp"
#include "tests/support/feedback_samples.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace {

namespace px = bv::pr_fixtures;

bv::GitHubPullRequestFeedbackResult busy_feedback() {
  auto f = px::quiet_feedback();
  f.checks.state = "failing";
  for (int i = 0; i < 300; ++i) {
    const char* conclusion = i % 3 == 0 ? "failure" : "success";
    f.checks.runs.push_back(px::run("check " + std::to_string(i), i % 5 == 0 ? "queued" : "completed", conclusion));
  }
  for (int i = 0; i < 300; ++i)
    f.reviews.comments.push_back(px::comment("src/module" + std::to_string(i % 40) + ".ts", i + 1, "mona",
                                             "Please handle the \"empty\" case here; see line " + std::to_string(i)));
  f.checks.total_count = f.reviews.review_comment_count = 300;
  return f;
}

struct BusyTask {
  bv::test::TempDataDir home;
  std::string arguments;
  std::filesystem::path plans_path = *bv::state_files::active_task_feedback_work_plans.path();
  std::filesystem::path audit_path = *bv::state_files::audit_events.path();
  std::string plans_text, audit_text;

  BusyTask() {
    nlohmann::ordered_json args = {{"activeTask", nlohmann::ordered_json::parse(bv::write_compact(px::feedback_task()))},
                                   {"scan", nlohmann::ordered_json::parse(bv::write_compact(px::feedback_scan()))},
                                   {"feedback", nlohmann::ordered_json::parse(bv::write_compact(busy_feedback()))}};
    arguments = args.dump();
    std::vector<bv::ActiveTaskFeedbackWorkPlan> plans;
    for (int i = 0; i < 100; ++i) {
      auto id = bv::active_task_feedback_work_plan_id("user-1", "PVTI_" + std::to_string(i), "ws-1");
      plans.push_back(bv::test::sample_feedback_work_plan(*id, 1'765'500'000u - static_cast<unsigned>(i)));
    }
    plans_text = bv::write_pretty(plans);
    std::vector<bv::AuditEvent> events;
    for (int i = 0; i < 500; ++i)
      events.push_back({"execution-act-" + std::to_string(i), bv::AuditEventKind::executionRemoteChange, "ws-1",
                        "plan-1", "act-" + std::to_string(i), "Created GitHub pull request #17 from task/12 into main.",
                        1'765'500'000u - static_cast<unsigned>(i)});
    audit_text = bv::write_pretty(events);
    (void)bv::write_state_text(plans_path, "active task feedback work plans", plans_text);
    (void)bv::write_state_text(audit_path, "audit events", audit_text);
  }
};

void BM_FeedbackPlanBaselineParseDumpWrite(benchmark::State& s) {
  BusyTask t;
  for (auto _ : s) {
    benchmark::DoNotOptimize(nlohmann::ordered_json::parse(t.arguments));
    auto plans = nlohmann::ordered_json::parse(t.plans_text);
    auto audit = nlohmann::ordered_json::parse(t.audit_text);
    benchmark::DoNotOptimize(bv::write_state_text(t.plans_path, "active task feedback work plans", plans.dump(2)));
    benchmark::DoNotOptimize(bv::write_state_text(t.audit_path, "audit events", audit.dump(2)));
  }
}
BENCHMARK(BM_FeedbackPlanBaselineParseDumpWrite)->Unit(benchmark::kMillisecond);

// What github_active_task_feedback_work_plan_draft does from its argument text to its answer.
void BM_FeedbackPlanDraft(benchmark::State& s) {
  BusyTask t;
  for (auto _ : s) {
    auto args = bv::json::parse(t.arguments, bv::json::ParseMode::Value);
    auto task = bv::read_value<bv::GitHubActiveTask>(*args->find("activeTask"));
    auto scan = bv::read_value<bv::WorkspaceScanResult>(*args->find("scan"));
    auto feedback = bv::read_value<bv::GitHubPullRequestFeedbackResult>(*args->find("feedback"));
    auto plan = bv::github_active_task_feedback_work_plan_draft(*task, *scan, *feedback);
    if (!plan) s.SkipWithError(plan.error().c_str());
    benchmark::DoNotOptimize(bv::write_compact(*plan));
  }
}
BENCHMARK(BM_FeedbackPlanDraft)->Unit(benchmark::kMillisecond);

}  // namespace
