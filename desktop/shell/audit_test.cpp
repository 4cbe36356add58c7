/*
 * Checks the audit log by appending events, reading them back and comparing ids, which shows both
 * what was kept and in what order. Each test that touches the log declares a `TempDataDir` before
 * its first append, so that its events land in a folder of its own. `event` fills in the fields
 * that the checks do not vary, and `ids` reduces a result to the order under test.
 */
#include "desktop/shell/audit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "desktop/shell/state_file.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

AuditEvent event(std::string id, std::uint64_t at, std::optional<std::string> ws = std::nullopt) {
  return AuditEvent{std::move(id), AuditEventKind::actionQueued, std::move(ws), std::nullopt, std::nullopt, "m", at};
}

std::vector<std::string> ids(const std::vector<AuditEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

TEST(Audit, NewestFirstStableForEqualTimes) {
  test::TempDataDir home;
  ASSERT_TRUE(append_audit_event(event("stored", 10)));
  ASSERT_TRUE(append_audit_events({event("old", 5), event("n1", 10), event("n2", 10), event("new", 20)}));
  // "stored" comes before n1 and n2 although all three carry time 10: times run downwards, but
  // ties keep the order of appending.
  EXPECT_EQ(ids(read_audit_events().value()), (std::vector<std::string>{"new", "stored", "n1", "n2", "old"}));
}

TEST(Audit, CapDropsTheOldestStoredEventsNeverTheNewOnes) {
  test::TempDataDir home;
  std::vector<AuditEvent> many;
  // Times run from 100 to 599, so e0 is the oldest of the 500.
  for (int i = 0; i < 500; ++i) many.push_back(event("e" + std::to_string(i), 100 + static_cast<unsigned>(i)));
  ASSERT_TRUE(append_audit_events(many));
  // An event older than every stored one is still kept; the oldest stored one makes room.
  ASSERT_TRUE(append_audit_event(event("late", 1)));
  auto stored = read_audit_events().value();
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(stored.back().id, "late");
  EXPECT_EQ(stored[stored.size() - 2].id, "e1");  // e0 was dropped
}

TEST(Audit, ListFiltersByWorkspaceAsGiven) {
  test::TempDataDir home;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(append_audit_event(event("a" + std::to_string(i), static_cast<unsigned>(i), "ws-1")));
  ASSERT_TRUE(append_audit_event(event("b", 1000, "ws-2")));
  ASSERT_TRUE(append_audit_event(event("c", 1001)));
  auto all = audit_event_list(std::nullopt).value();
  // 62 events were appended, but the list answers only the newest 50.
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().id, "c");
  // A filter of blanks alone counts as no filter, while " ws-2 " below is compared untrimmed and
  // matches nothing.
  EXPECT_EQ(ids(audit_event_list(std::string("   ")).value()), ids(all));
  EXPECT_EQ(ids(audit_event_list(std::string("ws-2")).value()), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(audit_event_list(std::string(" ws-2 ")).value().empty());
}

TEST(Audit, UnknownKindMakesTheLogUnreadableAndAppendsFail) {
  test::TempDataDir home;
  std::string text = R"([{"id":"x","kind":"somethingElse","message":"m","createdAt":1}])";
  test::write_file(home.data_dir() / "audit-events.json", text);
  auto r = append_audit_event(event("y", 2));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to parse audit events: unknown variant `somethingElse`")) << r.error();
  // The failed append must leave the file byte for byte as it was, or events it could not read
  // would be lost.
  EXPECT_EQ(test::read_file(home.data_dir() / "audit-events.json"), text);
}

TEST(Audit, IdsAndAbsentOptionals) {
  EXPECT_TRUE(std::regex_match(audit_event_id("execution", "act-1"), std::regex(R"(execution-act-1-\d{18,20})")));
  // The three optional keys are left out of the text and must read as empty, not as an error.
  auto e = read_text<AuditEvent>(R"({"id":"i","kind":"planDrafted","message":"m","createdAt":3})");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (AuditEvent{"i", AuditEventKind::planDrafted, std::nullopt, std::nullopt, std::nullopt, "m", 3}));
}

TEST(Audit, ConcurrentAppendsLoseNoEvent) {
  test::TempDataDir home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Scopes are per thread, so the folder is captured on the test's thread and opened again in
    // each worker.
    threads.emplace_back([t, dir = current_data_dir()] {
      DataDirScope scope(dir);
      // All events share time 1, so their order rests on appending alone; 8 threads of 20 stay
      // below the 500 that the log keeps.
      for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(append_audit_event(event("t" + std::to_string(t) + "-" + std::to_string(i), 1)));
    });
  }
  for (auto& t : threads) t.join();
  auto stored = read_audit_events();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 160u);
  // Every event is there once, and each thread's events keep their order.
  std::set<std::string> seen;
  std::map<int, int> next;
  for (const auto& e : *stored) {
    EXPECT_TRUE(seen.insert(e.id).second) << e.id;
    // "t3-7" gives thread 3 and index 7, as `stoi` stops at the dash.
    int t = std::stoi(e.id.substr(1));
    int i = std::stoi(e.id.substr(e.id.find('-') + 1));
    EXPECT_EQ(i, next[t]++) << e.id;
  }
  EXPECT_EQ(seen.size(), 160u);
}

}  // namespace
}  // namespace bv
