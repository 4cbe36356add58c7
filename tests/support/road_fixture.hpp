#pragma once
// The start of every road test through the harness: a clone of a sandbox origin opened as a
// workspace that is trusted for local execution under the "approvedLocal" policy, with the
// active task "Acme/Widget" #7 as the page sends it, and the approve and execute steps.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/pipeline_fixtures.hpp"
#include "tests/support/git_sandbox.hpp"

namespace bv::pipeline_test {

class SandboxRoad : public ::testing::Test {
 protected:
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  test::Invoker inv;
  std::string ws;
  J active_task = to_j(task());

  void SetUp() override {
    ws = open_trusted_workspace(inv, repo);
  }

  void approve(const std::string& id) {
    J answer = ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    ASSERT_EQ(answer["accepted"], true) << answer.dump();
  }
  J execute(std::string_view command, const std::string& id) { return ok_of(inv.call(command, {{"actionId", id}})); }
};

}  // namespace bv::pipeline_test
