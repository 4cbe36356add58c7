#include "desktop/window/command_thread.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/app_state.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {
namespace {

// A failing implementation would leave a wait hanging; this only bounds how long the test hangs.
constexpr auto kHang = std::chrono::seconds(60);

// Something a task waits for until the test lets it go.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> open_future = opened.get_future().share();
  void open() { opened.set_value(); }
  void wait() const { open_future.wait(); }
};

bool ready(std::future<void>& f) { return f.wait_for(kHang) == std::future_status::ready; }

TEST(CommandThread, RunsTasksOneAtATimeInOrderOnOneThreadOfItsOwn) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> all_done;
  constexpr int kTasks = 200;
  {
    CommandThread line;
    for (int i = 0; i < kTasks; ++i) {
      line.post(Lane::InOrder, [&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        {
          std::lock_guard lock(mutex);
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
        }
        running.fetch_sub(1);
        if (i == kTasks - 1) all_done.set_value();
      });
    }
    all_done.get_future().wait();
  }
  ASSERT_EQ(order.size(), size_t(kTasks));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(CommandThread, AQuickCommandNeverWaitsForALongOneThatLeftTheLine) {
  for (Lane lane : {Lane::Apart, Lane::Executions, Lane::Scans}) {
    SCOPED_TRACE(static_cast<int>(lane));
    CommandThread line;
    Gate long_goes_on;
    std::promise<void> long_started, long_ended, quick_done;
    line.post(lane, [&] {
      long_started.set_value();
      long_goes_on.wait();
      long_ended.set_value();
    });
    line.post(Lane::InOrder, [&] { quick_done.set_value(); });
    auto quick = quick_done.get_future();
    auto long_end = long_ended.get_future();
    EXPECT_TRUE(ready(quick)) << "the quick command answered while the long one still runs";
    EXPECT_NE(long_end.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    long_goes_on.open();
    EXPECT_TRUE(ready(long_end));
  }
}

TEST(CommandThread, ACommandLeavesTheLineOnlyAfterThoseSentBeforeItHaveAnswered) {
  for (Lane lane : {Lane::Apart, Lane::Executions, Lane::Scans}) {
    SCOPED_TRACE(static_cast<int>(lane));
    CommandThread line;
    Gate first_goes_on;
    std::atomic<bool> first_ended{false};
    std::atomic<bool> saw_first_ended{false};
    std::promise<void> first_started, second_done;
    line.post(Lane::InOrder, [&] {
      first_started.set_value();
      first_goes_on.wait();
      first_ended = true;
    });
    line.post(lane, [&] {
      saw_first_ended = first_ended.load();
      second_done.set_value();
    });
    first_started.get_future().wait();
    first_goes_on.open();
    auto second = second_done.get_future();
    ASSERT_TRUE(ready(second));
    EXPECT_TRUE(saw_first_ended) << "it saw what the command sent before it did";
  }
}

TEST(CommandThread, ExecutionsRunOneAtATimeInOrderWhileOtherCommandsLeaveTheLineSideBySide) {
  CommandThread line;
  // Two commands apart run at once: the first waits until the second has started.
  std::promise<void> second_apart_started, both_apart_done;
  std::atomic<int> apart_left{2};
  line.post(Lane::Apart, [&, seen = second_apart_started.get_future().share()] {
    seen.wait();
    if (--apart_left == 0) both_apart_done.set_value();
  });
  line.post(Lane::Apart, [&] {
    second_apart_started.set_value();
    if (--apart_left == 0) both_apart_done.set_value();
  });
  auto apart = both_apart_done.get_future();
  EXPECT_TRUE(ready(apart)) << "the two ran side by side";

  // Executions keep their order and never overlap, whatever runs in the line meanwhile.
  Gate first_goes_on;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> executions_done, quick_done;
  constexpr int kExecutions = 20;
  for (int i = 0; i < kExecutions; ++i) {
    line.post(Lane::Executions, [&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (i == 0) first_goes_on.wait();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
      if (i == kExecutions - 1) executions_done.set_value();
    });
  }
  line.post(Lane::InOrder, [&] { quick_done.set_value(); });
  auto quick = quick_done.get_future();
  EXPECT_TRUE(ready(quick)) << "a command in line answered while the executions wait";
  first_goes_on.open();
  auto executions = executions_done.get_future();
  ASSERT_TRUE(ready(executions));
  ASSERT_EQ(order.size(), size_t(kExecutions));
  for (int i = 0; i < kExecutions; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

// Notes what ran, in order, from any thread.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> order;
  void note(std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return order;
  }
};

TEST(CommandThread, ACommandWhoseOrderMattersWaitsInTheSideLineWhileTheLineGoesOn) {
  struct Case {
    Lane side;
    Lane after;
  };
  for (Case c : {Case{Lane::Executions, Lane::AfterExecutions}, Case{Lane::Scans, Lane::AfterScans}}) {
    SCOPED_TRACE(static_cast<int>(c.side));
    CommandThread line;
    Gate side_goes_on;
    Journal journal;
    std::promise<void> side_started, after_done, later_done;
    line.post(c.side, [&] {
      side_started.set_value();
      side_goes_on.wait();
      journal.note("side");
    }, "a");
    line.post(c.after, [&] {
      journal.note("after");
      after_done.set_value();
    }, "a");
    line.post(Lane::InOrder, [&] {
      journal.note("later");
      later_done.set_value();
    });
    side_started.get_future().wait();
    auto later = later_done.get_future();
    ASSERT_TRUE(ready(later)) << "a command sent behind it answered while the side line still runs";
    auto after = after_done.get_future();
    EXPECT_EQ(after.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "it ran while the command sent before it in the side line still ran";
    side_goes_on.open();
    ASSERT_TRUE(ready(after));
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"later", "side", "after"}));
  }
}

// Whether a command of an After lane waits for a side-line command running before it, by what
// each is about: the same thing or everything (no subject) waits; something else does not.
TEST(CommandThread, ACommandWaitsOnlyForTheSideLineCommandsItMustFollow) {
  using Subject = std::optional<std::string>;
  struct Case {
    Subject running;
    Subject after;
    bool waits;
  };
  const Case cases[] = {
      {"a", "a", true},
      {"a", "b", false},
      {std::nullopt, "b", true},
      {"a", std::nullopt, true},
      {std::nullopt, std::nullopt, true},
  };
  for (Lane side : {Lane::Executions, Lane::Scans}) {
    const Lane after_lane = side == Lane::Executions ? Lane::AfterExecutions : Lane::AfterScans;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(side) << " running " << c.running.value_or("(all)")
                                      << ", after " << c.after.value_or("(all)"));
      CommandThread line;
      Gate side_goes_on;
      std::atomic<bool> side_ended{false};
      std::promise<void> side_started, after_done;
      line.post(side, [&] {
        side_started.set_value();
        side_goes_on.wait();
        side_ended = true;
      }, c.running);
      side_started.get_future().wait();
      std::atomic<bool> saw_side_ended{false};
      line.post(after_lane, [&] {
        saw_side_ended = side_ended.load();
        after_done.set_value();
      }, c.after);
      auto after = after_done.get_future();
      if (c.waits) {
        EXPECT_EQ(after.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        side_goes_on.open();
        ASSERT_TRUE(ready(after));
        EXPECT_TRUE(saw_side_ended);
      } else {
        ASSERT_TRUE(ready(after)) << "it ran beside the side line's command";
        EXPECT_FALSE(saw_side_ended);
        side_goes_on.open();
      }
      // The side line's task uses this turn's gate until it has ended.
      line.close();
      EXPECT_TRUE(line.wait_for_side_lines(std::chrono::steady_clock::now() + std::chrono::hours(1)));
    }
  }
}

// Commands of one subject keep their order even when the first of them waits in the side line:
// a later one joins it there, and a command about everything waits for both; one about something
// else runs at once, in the line, so the commands behind it see what it did.
TEST(CommandThread, CommandsAboutOneThingKeepTheirOrderBehindAWaitingOne) {
  CommandThread line;
  Gate execution_goes_on;
  Journal journal;
  std::promise<void> execution_started, other_done, all_done;
  line.post(Lane::Executions, [&] {
    execution_started.set_value();
    execution_goes_on.wait();
    journal.note("execute a");
  }, "a");
  line.post(Lane::AfterExecutions, [&] { journal.note("decide a"); }, "a");
  line.post(Lane::AfterExecutions, [&] { journal.note("decide b"); }, "b");
  line.post(Lane::AfterExecutions, [&] { journal.note("decide a again"); }, "a");
  line.post(Lane::InOrder, [&] {
    journal.note("read");
    other_done.set_value();
  });
  line.post(Lane::AfterExecutions, [&] {
    journal.note("save the policy");
    all_done.set_value();
  });
  execution_started.get_future().wait();
  auto other = other_done.get_future();
  ASSERT_TRUE(ready(other));
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"decide b", "read"}));
  execution_goes_on.open();
  auto all = all_done.get_future();
  ASSERT_TRUE(ready(all));
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"decide b", "read", "execute a", "decide a", "decide a again",
                                                      "save the policy"}));
}

// When the window goes while an execution runs, a command waiting for it is let go unrun: it
// never runs beside the execution it had to follow.
TEST(CommandThread, GoingAwayDropsACommandThatWaitsForARunningExecution) {
  auto execution_goes_on = std::make_shared<Gate>();
  auto execution_ended = std::make_shared<std::promise<void>>();
  auto decided = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<int>(0);
  {
    CommandThread line;
    std::promise<void> started, behind;
    line.post(Lane::Executions, [&started, execution_goes_on, execution_ended] {
      started.set_value();
      execution_goes_on->wait();
      execution_ended->set_value();
    }, "a");
    line.post(Lane::AfterExecutions, [decided, held] { *decided = true; }, "a");
    line.post(Lane::InOrder, [&behind] { behind.set_value(); });
    started.get_future().wait();
    behind.get_future().wait();  // the decision has joined the line of executions
  }
  EXPECT_EQ(held.use_count(), 1) << "the waiting decision was let go";
  execution_goes_on->open();
  auto ended = execution_ended->get_future();
  ASSERT_TRUE(ready(ended));
  EXPECT_FALSE(*decided);
}

TEST(CommandThread, ScansAndExecutionsDoNotWaitForEachOther) {
  CommandThread line;
  Gate execution_goes_on;
  std::promise<void> execution_started, scan_done, after_scans_done;
  line.post(Lane::Executions, [&] {
    execution_started.set_value();
    execution_goes_on.wait();
  });
  line.post(Lane::Scans, [&] { scan_done.set_value(); });
  line.post(Lane::AfterScans, [&] { after_scans_done.set_value(); });
  execution_started.get_future().wait();
  auto scan = scan_done.get_future();
  auto after_scans = after_scans_done.get_future();
  EXPECT_TRUE(ready(scan)) << "a scan ran beside a running execution";
  EXPECT_TRUE(ready(after_scans)) << "a read of the scan cache waited only for the scans";
  execution_goes_on.open();
  // The execution uses the gate until it has ended.
  line.close();
  EXPECT_TRUE(line.wait_for_side_lines(std::chrono::steady_clock::now() + std::chrono::hours(1)));
}

TEST(CommandThread, GoingAwayFinishesTheRunningTaskAndDropsTheRest) {
  std::promise<void> started;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  auto dropped = std::make_shared<int>(0);
  {
    CommandThread line;
    line.post(Lane::InOrder, [&started, go, finished] {
      started.set_value();
      go.wait();
      *finished = true;
    });
    // What a queued task holds is let go with it (a pending call answers from its destructor).
    line.post(Lane::InOrder, [later_ran, dropped] { *later_ran = true; });
    line.post(Lane::Apart, [later_ran, dropped] { *later_ran = true; });
    line.post(Lane::Executions, [later_ran, dropped] { *later_ran = true; });
    line.post(Lane::AfterExecutions, [later_ran, dropped] { *later_ran = true; });
    line.post(Lane::Scans, [later_ran, dropped] { *later_ran = true; });
    started.get_future().wait();
  }
  EXPECT_EQ(dropped.use_count(), 1) << "the tasks not started were dropped";
  go_on.set_value();
  for (int i = 0; i < 6000 && !*finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*finished);
  EXPECT_FALSE(*later_ran);
}

// When the window has closed, the process waits for the execution and the scan that still run
// (they hold a working copy's lock) before it ends; what waits in line is dropped, and a quick
// command still running on the line of commands is not waited for.
TEST(CommandThread, ClosingWaitsForTheRunningExecutionAndScanOnly) {
  CommandThread line;
  auto execution_goes_on = std::make_shared<Gate>();
  auto scan_goes_on = std::make_shared<Gate>();
  auto command_goes_on = std::make_shared<Gate>();
  auto execution_ended = std::make_shared<std::atomic<bool>>(false);
  auto scan_ended = std::make_shared<std::atomic<bool>>(false);
  auto queued_ran = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> execution_started, scan_started, command_started;
  line.post(Lane::Executions, [&execution_started, execution_goes_on, execution_ended] {
    execution_started.set_value();
    execution_goes_on->wait();
    *execution_ended = true;
  });
  line.post(Lane::Executions, [queued_ran] { *queued_ran = true; });
  line.post(Lane::Scans, [&scan_started, scan_goes_on, scan_ended] {
    scan_started.set_value();
    scan_goes_on->wait();
    *scan_ended = true;
  });
  line.post(Lane::InOrder, [&command_started, command_goes_on] {
    command_started.set_value();
    command_goes_on->wait();
  });
  execution_started.get_future().wait();
  scan_started.get_future().wait();
  command_started.get_future().wait();

  line.close();
  std::promise<void> waited;
  std::atomic<bool> both_ended_when_waited{false};
  std::atomic<bool> answered_ended{false};
  std::thread closing([&] {
    answered_ended = line.wait_for_side_lines(std::chrono::steady_clock::now() + std::chrono::hours(1));
    both_ended_when_waited = *execution_ended && *scan_ended;
    waited.set_value();
  });
  execution_goes_on->open();
  scan_goes_on->open();
  auto done = waited.get_future();
  EXPECT_TRUE(ready(done)) << "the wait ended although a command still runs on the line of commands";
  closing.join();
  EXPECT_TRUE(both_ended_when_waited);
  EXPECT_TRUE(answered_ended);
  EXPECT_FALSE(*queued_ran);
  command_goes_on->open();
}

// The wait has a bound: an execution that does not end by the deadline is left running, and the
// answer says so; one that has ended is answered at once, whatever the deadline.
TEST(CommandThread, ClosingWaitsNoLongerThanItsDeadline) {
  CommandThread line;
  auto execution_goes_on = std::make_shared<Gate>();
  std::promise<void> execution_started;
  line.post(Lane::Executions, [&execution_started, execution_goes_on] {
    execution_started.set_value();
    execution_goes_on->wait();
  });
  execution_started.get_future().wait();
  line.close();
  EXPECT_FALSE(line.wait_for_side_lines(std::chrono::steady_clock::now()));
  execution_goes_on->open();
  EXPECT_TRUE(line.wait_for_side_lines(std::chrono::steady_clock::now() + std::chrono::hours(1)));
  EXPECT_TRUE(line.wait_for_side_lines(std::chrono::steady_clock::now()));
}

// The window's closing as the shell runs it: the lines let go, the stop requested on the closing
// thread while an execution, a scan and a run outside the lines (a pull request's step, holding
// its ticket) each wait for a working copy's lock held elsewhere, then the waits for the side
// lines and for the runs. Each wait for the lock ends holding nothing, each run ends, and both
// waits answer that everything ended. Run under ThreadSanitizer in the test command.
TEST(CommandThread, TheClosingEndsTheWaitsForALockHeldElsewhereAndWaitsForTheirRuns) {
  std::string pattern = (std::filesystem::temp_directory_path() / "command-thread-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path working_copy = folder / "working-copy.lock";
  {
    AppState state;
    std::optional<StateLock> held = lock_state_file(working_copy);  // as another execution would hold it
    CommandThread line;
    std::promise<void> execution_waits, scan_waits, run_waits;
    std::atomic<int> locked{0};
    const auto wait_for_the_lock = [&](std::promise<void>& waits) {
      waits.set_value();
      if (lock_state_file_unless(working_copy, state.window_closing.get_token())) ++locked;
    };
    line.post(Lane::Executions, [&] { wait_for_the_lock(execution_waits); });
    line.post(Lane::Scans, [&] { wait_for_the_lock(scan_waits); });
    auto ticket = state.closing_runs->enter(state.window_closing.get_token());
    ASSERT_TRUE(ticket);
    std::thread run([&, ticket = std::move(*ticket)] { wait_for_the_lock(run_waits); });
    execution_waits.get_future().wait();
    scan_waits.get_future().wait();
    run_waits.get_future().wait();

    line.close();
    state.window_closing.request_stop();
    EXPECT_TRUE(line.wait_for_side_lines(std::chrono::steady_clock::now() + kHang));
    EXPECT_TRUE(state.closing_runs->wait_until(std::chrono::steady_clock::now() + kHang));
    run.join();
    EXPECT_EQ(locked, 0);
    EXPECT_FALSE(state.closing_runs->enter(state.window_closing.get_token())) << "no run starts once closing";
    held.reset();
    EXPECT_TRUE(try_lock_state_file(working_copy)) << "the stopped waits hold nothing";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bv
