// Names in messages are quoted as git prints them: `git ls-files` lists each of these names
// exactly as `quote_git_name` writes it, and the quoted form reads back as the name.
#include "desktop/git/git_diff_names.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

TEST(QuoteGitName, WritesNamesAsGitPrintsThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"dir/with space.txt", "dir/with space.txt"},
      {"caf\u00e9.txt", "\"caf\\303\\251.txt\""},
      {"t\tq\"b\\s.txt", "\"t\\tq\\\"b\\\\s.txt\""},
      {"cr\r.txt", "\"cr\\r.txt\""},
      {"bell\a del\x7f.txt", "\"bell\\a del\\177.txt\""},
      {"line\nfeed.txt", "\"line\\nfeed.txt\""},
  };
  test::GitSandbox box;
  const auto repo = box.init("names");
  std::string expected_listing;
  for (const auto& [name, quoted] : cases) {
    EXPECT_EQ(quote_git_name(name), quoted);
    if (quoted.starts_with('"')) {
      auto back = unquote_git_name(quoted);
      ASSERT_TRUE(back) << quoted;
      EXPECT_EQ(back->name, name);
    }
    test::write_file(repo / name, "x\n");
    box.git(repo, {"add", "--", name});
  }
  std::vector<std::string> lines;
  std::string out = box.git(repo, {"ls-files"});
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  for (const auto& [name, quoted] : cases)
    EXPECT_NE(std::find(lines.begin(), lines.end(), quoted), lines.end()) << quoted << " in\n" << out;
}

}  // namespace
}  // namespace bv
