// The ids a call hands in are bounded by their kind, wherever they stand in its arguments.
#include "desktop/shell/argument_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv {
namespace {

// Parses the arguments, picks the values in the order of `keys` as a table row would, and returns
// "ok" or the refusal. The "unparsed: " prefix keeps a mistyped case from passing for a refusal.
std::string judged(std::string_view arguments, const std::vector<std::string_view>& keys) {
  auto parsed = json::parse(arguments, json::ParseMode::Value);
  if (!parsed) return "unparsed: " + parsed.error();
  // These point into `parsed`, which must therefore outlive the check.
  std::vector<const json::Node*> values;
  for (std::string_view key : keys) values.push_back(parsed->find(key));
  auto checked = check_argument_ids(values, keys);
  return checked ? std::string("ok") : checked.error();
}

std::string text_of(std::size_t characters, std::string_view one = "x") {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i) out += one;
  return out;
}

TEST(ArgumentIds, EachIdIsBoundedByItsKindWhereverItStands) {
  struct Case {
    const char* name;
    std::string arguments;
    std::vector<std::string_view> keys;
    std::string outcome;
  };
  // The limits are tried from both sides, 64 and 65 for a workspace id, 256 and 257 for another.
  // In the case about order the user id comes first in the JSON, yet the workspace id is reported
  // because `keys` names it first. The 300 characters under "Id" pass because that name alone
  // marks no id. In the last case the long action id goes unseen, and the workspace id that is
  // looked up is absent.
  const Case cases[] = {
      {"a workspace id of 64 characters", R"({"workspaceId":")" + text_of(64) + R"("})", {"workspaceId"}, "ok"},
      {"a workspace id of 65", R"({"workspaceId":")" + text_of(65) + R"("})", {"workspaceId"},
       "workspace id is longer than 64 characters"},
      {"64 accented characters in 128 bytes", R"({"workspaceId":")" + text_of(64, "\u00e9") + R"("})",
       {"workspaceId"}, "ok"},
      {"blanks around an id", R"({"actionId":"  )" + text_of(256) + R"(  "})", {"actionId"}, "ok"},
      {"an action id of 257", R"({"actionId":")" + text_of(257) + R"("})", {"actionId"},
       "action id is longer than 256 characters"},
      {"an id inside a record inside a list", R"({"draft":{"items":[{"note":"n"},{"planId":")" + text_of(257) +
                                                  R"("}]}})",
       {"draft"}, "plan id is longer than 256 characters"},
      {"a GitHub Project item id inside a record", R"({"activeTask":{"projectItemId":")" + text_of(257) + R"("}})",
       {"activeTask"}, "GitHub Project item id is longer than 256 characters"},
      {"the first too long in the row's order", R"({"userId":")" + text_of(257) + R"(","workspaceId":")" +
                                                    text_of(65) + R"("})",
       {"workspaceId", "userId"}, "workspace id is longer than 64 characters"},
      {"an id that is no text", R"({"repositoryId":12345678901234567890})", {"repositoryId"}, "ok"},
      {"a long text that is no id", R"({"goal":")" + text_of(5000) + R"(","Id":")" + text_of(300) + R"("})",
       {"goal", "Id"}, "ok"},
      {"an argument the row does not read", R"({"actionId":")" + text_of(257) + R"("})", {"workspaceId"}, "ok"},
  };
  // The case's name is printed on a failure, since the arguments themselves can run to thousands
  // of characters.
  for (const auto& c : cases) EXPECT_EQ(judged(c.arguments, c.keys), c.outcome) << c.name;
}

}  // namespace
}  // namespace bv
