#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(GitHubCommands, Placeholder) {}

}  // namespace
}  // namespace bv
