#pragma once
// Where a push of the task branch really goes. `git push origin` sends to every
// remote.origin.pushurl (else to every remote.origin.url), each rewritten by a
// url.<base>.pushInsteadOf rule, or else by a url.<base>.insteadOf rule. The remote's
// identity check reads remote.origin.url alone, so the push is checked again against all of
// them right before it runs.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/git/git_queries.hpp"

namespace bv {

struct PushDestination {
  std::string configured;       // the address as configured
  std::string instead_of;       // the same after url.<base>.insteadOf alone (as a fetch sees it)
  std::string pushed_to;        // where git pushes (`git remote get-url --push --all origin`)
};

// Every push destination of `origin`, in git's order; empty when origin has no address.
std::expected<std::vector<PushDestination>, std::string> git_origin_push_destinations(const GitPath& root);

// The refusal of a push to `expected_repository` ("owner/repo"): a configured address that is
// not the repository's GitHub address, or an address that a pushInsteadOf rule turned into
// another repository's: "Push destination {} does not belong to {}." (the address, the
// repository). None when every destination belongs to it. Pure.
std::optional<std::string> push_destination_fault(const std::vector<PushDestination>& destinations,
                                                  std::string_view expected_repository);

// "Pushes to {} (rewritten by url.insteadOf)" for every destination that an insteadOf rule sends
// elsewhere than its configured address. Pure.
std::vector<std::string> push_rewrite_notes(const std::vector<PushDestination>& destinations);

}  // namespace bv
