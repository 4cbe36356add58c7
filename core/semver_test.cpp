/*
 * Checks the precedence of version pairs and the texts the parser must refuse. Each pair is parsed
 * once and compared in both directions, so a table row also covers its mirror image.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Plain text comparison would reverse 1.10.0 against 1.9.0 and beta.2 against beta.11.
  const Case cases[] = {
      {"0.1.1", "0.1.1", 0},        {"0.1.2", "0.1.1", 1},          {"0.2.0", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},      {"1.10.0", "1.9.0", 1},         {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"0.2.0+build.7", "0.2.0", 0}, {"0.2.0-rc.1", "0.2.0", -1},     {"0.2.0-rc.1", "0.1.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const Case& c : cases) {
    const auto a = parse_semantic_version(c.a);
    const auto b = parse_semantic_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semantic_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
    // Plain negation works because the comparison returns exactly -1, 0 or 1, which is stricter
    // than the sign the header promises.
    EXPECT_EQ(compare_semantic_versions(*b, *a), -c.expected) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+",
                          "a.b.c", "v1.2.3", "1.2.3-rc 1"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace bv
