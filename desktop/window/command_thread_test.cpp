#include "desktop/window/command_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace bv {
namespace {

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
      line.post([&, i] {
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

TEST(CommandThread, GoingAwayFinishesTheRunningTaskAndDropsTheRest) {
  std::promise<void> started;
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  auto dropped = std::make_shared<int>(0);
  {
    CommandThread line;
    line.post([&started, go, finished] {
      started.set_value();
      go.wait();
      *finished = true;
    });
    // What a queued task holds is let go with it (a pending call answers from its destructor).
    line.post([later_ran, dropped] { *later_ran = true; });
    started.get_future().wait();
  }
  EXPECT_EQ(dropped.use_count(), 1) << "the task not started was dropped";
  go_on.set_value();
  for (int i = 0; i < 1000 && !*finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*finished);
  EXPECT_FALSE(*later_ran);
}

}  // namespace
}  // namespace bv
