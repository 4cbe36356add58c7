#include "automation/git_runner.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "automation/git_config_file.hpp"
#include "automation/git_config_stamp.hpp"
#include "core/text.hpp"

namespace bv {

namespace {

// Set once for good by hold_git_time_limits().
std::atomic<bool> time_limits_held = false;

// The limit a git run gets: the one asked for, or none while the tests hold the limits.
std::chrono::milliseconds git_time_limit(std::chrono::milliseconds asked) {
  return time_limits_held.load() ? std::chrono::milliseconds(0) : asked;
}

// The trust scopes open on this thread, innermost first (GitTrustScope).
thread_local GitTrustScope* innermost_trust = nullptr;

bool workspace_trusted(const std::optional<std::filesystem::path>& workspace) {
  if (!workspace) return false;
  GitWorkspaceTrust check = GitTrustScope::current();
  return check && check(*workspace);
}

// Global options of git that take their value as the next word.
constexpr std::array<std::string_view, 6> kOptionsWithValue = {"-C",          "-c",          "--git-dir",
                                                               "--work-tree", "--namespace", "--config-env"};

// The position of the subcommand in git's arguments: the first word that is no global option.
std::optional<size_t> subcommand_at(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(kOptionsWithValue.begin(), kOptionsWithValue.end(), a) != kOptionsWithValue.end()) {
      ++i;
      continue;
    }
    if (a.starts_with('-')) continue;
    return i;
  }
  return std::nullopt;
}

// Subcommands that look into submodules' working trees unless told not to.
constexpr std::array<std::string_view, 4> kSubmoduleWalkers = {"status", "diff", "diff-index", "diff-files"};

// GIT_CONFIG_COUNT as the child will inherit it; a missing or unreadable count is 0.
size_t inherited_config_count(const ProcessSpec& spec) {
  std::optional<std::string> value;
  if (spec.environment) {
    for (const std::string& entry : *spec.environment)
      if (entry.starts_with("GIT_CONFIG_COUNT=")) value = entry.substr(17);
  } else if (const char* env = std::getenv("GIT_CONFIG_COUNT")) {
    value = env;
  }
  for (const EnvChange& change : spec.env_changes)
    if (change.name == "GIT_CONFIG_COUNT") value = change.value;
  size_t count = 0;
  if (value) std::from_chars(value->data(), value->data() + value->size(), count);
  return count;
}

// The filter drivers listed for a workspace, kept while its configuration's stamp stays the one
// taken after the listing (automation/git_config_stamp.hpp says when a listing is kept at all).
struct KeptListing {
  GitConfigStamp stamp;
  std::vector<std::string> drivers;
};

// Enough for every workspace a user opens in one run; when full it starts over.
constexpr size_t kKeptListings = 64;

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}

// Lives for the process: a git call may still run while the process exits.
std::map<std::string, KeptListing>& kept_listings() {
  static auto* kept = new std::map<std::string, KeptListing>();
  return *kept;
}

std::optional<std::vector<std::string>> kept_drivers(const std::filesystem::path& workspace,
                                                     const GitConfigStamp& stamp) {
  std::lock_guard lock(kept_mutex());
  auto it = kept_listings().find(workspace.native());
  if (it == kept_listings().end() || it->second.stamp != stamp) return std::nullopt;
  return it->second.drivers;
}

void keep_drivers(const std::filesystem::path& workspace, GitConfigStamp stamp, std::vector<std::string> drivers) {
  std::lock_guard lock(kept_mutex());
  auto& kept = kept_listings();
  if (kept.size() >= kKeptListings && !kept.contains(workspace.native())) kept.clear();
  kept[workspace.native()] = {std::move(stamp), std::move(drivers)};
}

// The scopes open on this thread, innermost first (GitWorkspaceGuardScope).
thread_local GitWorkspaceGuardScope* innermost_scope = nullptr;

}  // namespace

GitTrustScope::GitTrustScope(GitWorkspaceTrust check) : check_(std::move(check)), outer_(innermost_trust) {
  innermost_trust = this;
}

GitTrustScope::~GitTrustScope() { innermost_trust = outer_; }

GitWorkspaceTrust GitTrustScope::current() { return innermost_trust ? innermost_trust->check_ : GitWorkspaceTrust{}; }

namespace {

// The names of the repository's own entries (local and worktree scopes) in a listing made with
// `--show-scope -z --name-only`.
std::vector<std::string_view> repository_names(std::string_view listing) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < listing.size()) {
    size_t nul = listing.find('\0', start);
    if (nul == std::string_view::npos) nul = listing.size();
    fields.push_back(listing.substr(start, nul - start));
    start = nul + 1;
  }
  std::vector<std::string_view> names;
  for (size_t i = 0; i + 1 < fields.size(); i += 2)
    if (fields[i] == "local" || fields[i] == "worktree") names.push_back(fields[i + 1]);
  return names;
}

}  // namespace

bool repository_names_includes(std::string_view listing) {
  for (std::string_view name : repository_names(listing))
    if (name.starts_with("include.") || name.starts_with("includeif.")) return true;
  return false;
}

std::vector<std::string> repository_filter_drivers(std::string_view listing) {
  std::vector<std::string> drivers;
  for (std::string_view name : repository_names(listing)) {
    if (!name.starts_with("filter.")) continue;
    const std::string_view rest = name.substr(7);
    const size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) continue;  // "filter.key": no driver
    std::string driver(rest.substr(0, dot));
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
  }
  return drivers;
}

ProcessSpec untrusted_git_spec(ProcessSpec base, const std::vector<std::string>& drivers) {
  size_t index = inherited_config_count(base);
  auto add = [&](const std::string& key, const std::string& value) {
    base.env_changes.push_back({"GIT_CONFIG_KEY_" + std::to_string(index), key});
    base.env_changes.push_back({"GIT_CONFIG_VALUE_" + std::to_string(index), value});
    ++index;
  };
  for (const std::string& driver : drivers) {
    for (const char* key : {"clean", "smudge", "process"}) add("filter." + driver + "." + key, "");
    add("filter." + driver + ".required", "false");
  }
  base.env_changes.push_back({"GIT_CONFIG_COUNT", std::to_string(index)});

  if (auto at = subcommand_at(base.args)) {
    if (std::find(kSubmoduleWalkers.begin(), kSubmoduleWalkers.end(), base.args[*at]) != kSubmoduleWalkers.end())
      base.args.insert(base.args.begin() + static_cast<std::ptrdiff_t>(*at) + 1, "--ignore-submodules=dirty");
  }
  base.args.insert(base.args.begin(),
                   {"-c", "core.hooksPath=/dev/null", "-c", "status.submoduleSummary=false"});
  return base;
}

void hold_git_time_limits() { time_limits_held.store(true); }

bool git_time_limits_held() { return time_limits_held.load(); }

std::string git_timeout_text(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::string what = "git";
  if (auto at = subcommand_at(args)) {
    what += " " + args[*at];
    if (args[*at] == "remote" && *at + 1 < args.size()) what += " " + args[*at + 1];
  }
  return what + " timed out after " + duration_text(limit);
}

GitWorkspaceGuard guard_git_workspace(const std::optional<std::filesystem::path>& workspace,
                                      std::chrono::milliseconds timeout, std::stop_token stop,
                                      const std::function<void()>& listing_started) {
  return guard_git_workspace_at(workspace, timeout, std::move(stop), std::chrono::system_clock::now(),
                                listing_started);
}

GitWorkspaceGuard guard_git_workspace_at(const std::optional<std::filesystem::path>& workspace,
                                         std::chrono::milliseconds timeout, std::stop_token stop,
                                         std::chrono::system_clock::time_point began,
                                         const std::function<void()>& listing_started) {
  GitWorkspaceGuard guard;
  guard.trusted = workspace_trusted(workspace);
  if (guard.trusted || !workspace) return guard;
  GitConfigStamp before = stamp_git_config(*workspace);
  if (auto kept = kept_drivers(*workspace, before)) {
    guard.filter_drivers = std::move(*kept);
    return guard;
  }
  if (auto read = read_repository_filter_drivers(*workspace, before)) {
    guard.filter_drivers = std::move(*read);
    return guard;
  }
  // The includes are listed too: a configuration that includes another file is never kept.
  ProcessSpec listing =
      git_process_spec(workspace, {"-c", "core.hooksPath=/dev/null", "config", "--includes", "--show-scope", "-z",
                                   "--name-only", "--get-regexp", "^(filter|include|includeif)\\."});
  listing.timeout = git_time_limit(timeout);
  listing.stop = std::move(stop);
  if (listing_started) {
    listing.input_once_started = [&listing_started]() -> std::optional<std::string> {
      listing_started();
      return std::string();
    };
  }
  auto listed = run_process(listing);
  // Exit 1: no filter at all. Anything else but 0 is what the call itself would meet.
  if (!listed || listed->timed_out || listed->stopped || (listed->exit_code != 0 && listed->exit_code != 1)) {
    guard.failed_listing.emplace(std::move(listed));
    return guard;
  }
  guard.filter_drivers = repository_filter_drivers(listed->stdout_text);
  GitConfigStamp after = stamp_git_config(*workspace);
  // Only a listing of the workspace's own ".git" folder is of the files the stamp looks at.
  if (workspace_holds_its_repository(*workspace, after) &&
      git_listing_reusable(before, after, repository_names_includes(listed->stdout_text), began))
    keep_drivers(*workspace, std::move(after), guard.filter_drivers);
  return guard;
}

GitWorkspaceGuardScope::GitWorkspaceGuardScope(std::filesystem::path workspace)
    : workspace_(std::move(workspace)), outer_(innermost_scope) {
  innermost_scope = this;
}

GitWorkspaceGuardScope::~GitWorkspaceGuardScope() { innermost_scope = outer_; }

const GitWorkspaceGuard& GitWorkspaceGuardScope::guard_for(const GitCall& call, std::optional<GitWorkspaceGuard>& own) {
  if (call.guard) return *call.guard;
  // Scopes on one workspace nest: the outermost one keeps the guard they share.
  GitWorkspaceGuardScope* scope = nullptr;
  for (GitWorkspaceGuardScope* s = innermost_scope; s && call.workspace; s = s->outer_)
    if (s->workspace_ == *call.workspace) scope = s;
  if (scope && scope->guard_) return *scope->guard_;
  own = guard_git_workspace(call.workspace, call.timeout, call.stop);
  // A failed listing answers its own call only: the next call asks again under its own limit.
  if (scope && !own->failed_listing) return *(scope->guard_ = std::move(own));
  return *own;
}

namespace {
thread_local GitStopScope* innermost_stop = nullptr;
}  // namespace

GitStopScope::GitStopScope(std::stop_token stop) : stop_(std::move(stop)), outer_(innermost_stop) {
  innermost_stop = this;
}

GitStopScope::~GitStopScope() { innermost_stop = outer_; }

std::stop_token GitStopScope::current() { return innermost_stop ? innermost_stop->stop_ : std::stop_token{}; }

std::expected<ProcessResult, ProcessError> run_git_call(const GitCall& call) {
  ProcessSpec spec = git_process_spec(call.workspace, call.args);
  spec.stdin_data = call.stdin_data;
  spec.input_once_started = call.input_once_started;
  spec.once_started = call.once_started;
  spec.timeout = git_time_limit(call.timeout);
  spec.stop = call.stop.stop_possible() ? call.stop : GitStopScope::current();
  if (call.take_optional_locks)
    std::erase_if(spec.env_changes, [](const EnvChange& change) { return change.name == "GIT_OPTIONAL_LOCKS"; });
  std::optional<GitWorkspaceGuard> own;
  const GitWorkspaceGuard& guard = GitWorkspaceGuardScope::guard_for(call, own);
  if (guard.trusted) return run_process(spec);
  if (guard.failed_listing) return *guard.failed_listing;
  return run_process(untrusted_git_spec(std::move(spec), guard.filter_drivers));
}

}  // namespace bv
