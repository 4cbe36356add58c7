/*
 * Checks where a push to origin would go, first with hand-made addresses for the pure judgement
 * and notes, then with a real clone whose configuration is changed step by step. In the second
 * part each configuration change builds on the ones before it, so their order matters.
 */
#include "desktop/git/git_push_destinations.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

const std::string kHub = "https://github.com/acme/widget.git";

TEST(PushDestinations, EveryAddressMustBeTheTaskRepository) {
  using D = PushDestination;
  // Each row lists its addresses as configured, as rewritten for a fetch, and as used for a push.
  struct Case {
    const char* name;
    std::vector<D> destinations;
    std::optional<std::string> fault;
    std::vector<std::string> notes;
  };
  const auto refused = [](const std::string& address) {
    return "Push destination " + address + " does not belong to acme/widget.";
  };
  // A mirror reached by the fetch rewrite is accepted with a note, whereas an address that differs
  // from the fetch form must still name acme/widget. One foreign address is enough to refuse the
  // whole list, even when it comes second.
  const std::vector<Case> cases = {
      {"plain", {{kHub, kHub, kHub}}, std::nullopt, {}},
      {"insteadOf mirror", {{kHub, "/srv/mirror.git", "/srv/mirror.git"}}, std::nullopt,
       {"Pushes to /srv/mirror.git (rewritten by url.insteadOf)"}},
      {"pushInsteadOf to the same repository over ssh", {{kHub, kHub, "git@github.com:acme/widget.git"}}, std::nullopt,
       {}},
      {"pushInsteadOf elsewhere", {{kHub, kHub, "/elsewhere.git"}}, refused("/elsewhere.git"), {}},
      {"pushInsteadOf over a mirror", {{kHub, "/srv/mirror.git", "/elsewhere.git"}}, refused("/elsewhere.git"), {}},
      {"second address elsewhere", {{kHub, kHub, kHub}, {"/elsewhere.git", "/elsewhere.git", "/elsewhere.git"}},
       refused("/elsewhere.git"), {}},
      {"another GitHub repository",
       {{"git@github.com:acme/gadget.git", "git@github.com:acme/gadget.git", "git@github.com:acme/gadget.git"}},
       refused("git@github.com:acme/gadget.git"), {}},
      {"none", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(push_destination_fault(c.destinations, "acme/widget"), c.fault) << c.name;
    EXPECT_EQ(push_rewrite_notes(c.destinations), c.notes) << c.name;
  }
}

// What git itself answers: the sandbox's global url.insteadOf sends origin's GitHub address to
// the bare repository; pushurl and pushInsteadOf change where the push goes.
TEST(PushDestinations, ReadFromGit) {
  test::GitSandbox box;
  const auto repo = box.clone("work");
  const std::string bare = box.origin().string();
  auto read = git_origin_push_destinations(repo);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].configured, box.remote_url());
  EXPECT_EQ((*read)[0].instead_of, bare);
  EXPECT_EQ((*read)[0].pushed_to, bare);

  // The push-only rule wins over the global one for pushes and leaves the fetch form at the bare
  // repository, so the two fields now differ.
  box.git(repo, {"config", "url./elsewhere.git.pushInsteadOf", box.remote_url()});
  read = git_origin_push_destinations(repo);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)[0].instead_of, bare);
  EXPECT_EQ((*read)[0].pushed_to, "/elsewhere.git");

  // Once a pushurl exists it replaces the fetch address as a push destination, so two entries are
  // expected and not three.
  box.git(repo, {"config", "--add", "remote.origin.pushurl", "/one.git"});
  box.git(repo, {"config", "--add", "remote.origin.pushurl", "/two.git"});
  read = git_origin_push_destinations(repo);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  // The second entry shows that configured and rewritten addresses are paired by position.
  EXPECT_EQ((*read)[1].configured, "/two.git");
  EXPECT_EQ((*read)[1].pushed_to, "/two.git");

  // Removes the whole remote section, both pushurl values included. The result is an empty list
  // rather than an error because the configuration is read before git is asked for the remote's
  // addresses.
  box.git(repo, {"remote", "remove", "origin"});
  read = git_origin_push_destinations(repo);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->empty());
}

}  // namespace
}  // namespace bv
