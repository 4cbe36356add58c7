/*
 * Runs a table of fact sets through next_watch_step and compares the three fields of each returned
 * step with the expected ones. The function depends on its argument alone, so no child process is
 * started and no row affects another. A row spells out just the facts that differ from the
 * defaults of WatchFacts.
 */
#include "automation/process_watch.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

using std::chrono::milliseconds;
using A = WatchAction;

struct WatchCase {
  // Printed when a check fails, since the loop gives every row the same source line.
  const char* what;
  WatchFacts facts;
  // Fields left out keep the WatchStep defaults, so {A::finish} also demands a timeout of -1 and
  // watch_child false.
  WatchStep step;
};

// Rows in which several conditions hold pin the order of the checks: finish beats a passed limit
// and a stop request, and a stop beats a passed limit. In the last row the ended child lifts the
// interval, so the wait is the limit of 2^40 ms, cut to 1 << 30 to fit an int.
const WatchCase kCases[] = {
    {"ended, output done", {.child_ended = true}, {A::finish}},
    {"ended, output done, limit passed", {.child_ended = true, .has_deadline = true, .until_deadline = milliseconds{-5}},
     {A::finish}},
    {"limit passed while running", {.outputs_open = true, .has_deadline = true, .until_deadline = milliseconds{0}},
     {A::time_out}},
    {"limit passed, child ended, a descendant holds the output",
     {.child_ended = true, .outputs_open = true, .has_deadline = true, .until_deadline = milliseconds{-1}},
     {A::time_out}},
    {"nothing to watch, no limit", {}, {A::wait_for_end}},
    {"nothing to watch but a limit", {.has_deadline = true, .until_deadline = milliseconds{500}, .interval = milliseconds{25}},
     {A::poll, 25, true}},
    {"running with output", {.outputs_open = true, .interval = milliseconds{25}}, {A::poll, 25, true}},
    {"running, input still being written", {.input_open = true, .interval = milliseconds{40}}, {A::poll, 40, true}},
    {"the limit comes before the next check",
     {.outputs_open = true, .has_deadline = true, .until_deadline = milliseconds{7}, .interval = milliseconds{25}},
     {A::poll, 7, true}},
    {"ended, output still open, no limit: wait for it as long as it takes",
     {.child_ended = true, .outputs_open = true, .interval = milliseconds{25}}, {A::poll, -1, false}},
    {"ended, output still open, a limit", {.child_ended = true, .outputs_open = true, .has_deadline = true,
                                           .until_deadline = milliseconds{900}, .interval = milliseconds{25}},
     {A::poll, 900, false}},
    {"asked to stop while running", {.outputs_open = true, .stoppable = true, .stop_requested = true}, {A::stop}},
    {"asked to stop before a limit that also passed",
     {.outputs_open = true, .has_deadline = true, .stoppable = true, .stop_requested = true,
      .until_deadline = milliseconds{-1}},
     {A::stop}},
    {"asked to stop after the child ended and its output is done",
     {.child_ended = true, .stoppable = true, .stop_requested = true}, {A::finish}},
    {"nothing to watch, no limit, but a stop may come", {.stoppable = true, .interval = milliseconds{25}},
     {A::poll, 25, true}},
    {"ended, output still open, a stop may come",
     {.child_ended = true, .outputs_open = true, .stoppable = true, .interval = milliseconds{25}}, {A::poll, 25, false}},
    {"a zero interval still sleeps", {.outputs_open = true, .interval = milliseconds{0}}, {A::poll, 1, true}},
    {"a huge limit is bounded", {.child_ended = true, .outputs_open = true, .has_deadline = true,
                                 .until_deadline = milliseconds{1LL << 40}},
     {A::poll, 1 << 30, false}},
};

TEST(ProcessWatch, EachTurnOfTheWatchIsDecidedFromItsFacts) {
  for (const WatchCase& c : kCases) {
    const WatchStep got = next_watch_step(c.facts);
    // EXPECT lets the remaining fields and rows run after a mismatch.
    EXPECT_EQ(got.action, c.step.action) << c.what;
    EXPECT_EQ(got.poll_timeout_ms, c.step.poll_timeout_ms) << c.what;
    EXPECT_EQ(got.watch_child, c.step.watch_child) << c.what;
  }
}

}  // namespace
}  // namespace bv
