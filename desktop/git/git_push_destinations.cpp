#include "desktop/git/git_push_destinations.hpp"

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/try.hpp"
#include "desktop/git/git_names.hpp"

namespace bv {

std::expected<std::vector<PushDestination>, std::string> git_origin_push_destinations(const GitPath& root) {
  GitWorkspaceGuardScope questions(root);
  auto configured = BV_TRY(git_config_values(root, "remote.origin.pushurl"));
  if (configured.empty()) configured = BV_TRY(git_config_values(root, "remote.origin.url"));
  if (configured.empty()) return std::vector<PushDestination>{};
  auto pushed = BV_TRY(git_origin_push_urls(root));
  std::vector<PushDestination> destinations;
  for (size_t i = 0; i < configured.size(); ++i) {
    PushDestination d;
    d.configured = configured[i];
    // An address that reads as an option is never a GitHub address: it is refused as it stands.
    d.instead_of = d.configured.starts_with('-') ? d.configured : BV_TRY(git_url_with_instead_of(root, d.configured));
    // git lists one rewritten address per configured one, in order; a missing one is taken as
    // unknown, which the judgement refuses unless the configured address already is.
    d.pushed_to = i < pushed.size() ? pushed[i] : std::string();
    destinations.push_back(std::move(d));
  }
  return destinations;
}

std::optional<std::string> push_destination_fault(const std::vector<PushDestination>& destinations,
                                                  std::string_view expected_repository) {
  const auto foreign = [&](const std::string& address) {
    return github_repository_from_remote(address) != expected_repository;
  };
  const auto refusal = [&](const std::string& address) {
    return fmt("Push destination {} does not belong to {}.", address, expected_repository);
  };
  for (const auto& d : destinations) {
    if (foreign(d.configured)) return refusal(d.configured);
  }
  // A rewrite that a fetch would not make is a push-only rule (pushInsteadOf): it may only lead
  // to the same repository.
  for (const auto& d : destinations) {
    if (d.pushed_to != d.instead_of && foreign(d.pushed_to)) return refusal(d.pushed_to);
  }
  return std::nullopt;
}

std::vector<std::string> push_rewrite_notes(const std::vector<PushDestination>& destinations) {
  std::vector<std::string> notes;
  for (const auto& d : destinations) {
    if (d.pushed_to == d.instead_of && d.pushed_to != d.configured) {
      notes.push_back(fmt("Pushes to {} (rewritten by url.insteadOf)", d.pushed_to));
    }
  }
  return notes;
}

}  // namespace bv
