#include "automation/scan_git.hpp"

#include <future>
#include <vector>

#include "automation/git_runner.hpp"
#include "automation/group_guard.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace bv {

namespace {

// The descriptors the scan's caller holds with its runs (the working copy's lock), held by the
// git groups this thread starts as well.
class HeldByTheseRuns {
 public:
  explicit HeldByTheseRuns(const std::vector<int>& fds) {
    for (int fd : fds) held_.emplace_back(fd);
  }

 private:
  std::vector<GroupHeldDescriptor> held_;
};

// The call's hook for `git_started`: none without one; else it tells, and git reads no input.
std::function<std::optional<std::string>()> started_hook(const std::function<void()>& git_started) {
  if (!git_started) return {};
  return [&git_started]() -> std::optional<std::string> {
    git_started();
    return std::string();
  };
}

// What a git query on the workspace left: its standard output (decoded lossily) when it started
// and exited with 0; the risk text when it timed out. A stopped query leaves nothing.
GitStatusQueries::Answer answered(const std::filesystem::path& root, std::vector<std::string> tail,
                                  std::chrono::milliseconds timeout, std::stop_token stop, bool take_optional_locks,
                                  std::shared_future<GitWorkspaceGuard> guard, const std::vector<int>& held,
                                  const std::function<void()>& git_started) {
  const HeldByTheseRuns holding(held);
  std::vector<std::string> args{"-C", root.native()};
  for (auto& a : tail) args.push_back(std::move(a));
  auto result = run_git_call({.workspace = root,
                              .args = args,
                              .input_once_started = started_hook(git_started),
                              .timeout = timeout,
                              .stop = std::move(stop),
                              .take_optional_locks = take_optional_locks,
                              .guard = &guard.get()});
  if (result && result->timed_out)
    return {.problem = fmt("{}. The Git state of this workspace is unknown.", git_timeout_text(args, timeout))};
  if (!result || result->stopped || result->exit_code != 0) return {};
  return {.output = json::lossy_utf8(result->stdout_text)};
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && string_eq_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<std::string> branch_from_status_header(std::string_view out) {
  std::string_view first = out.substr(0, out.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first.size() < 3 || !first.starts_with("## ")) return std::nullopt;
  std::string_view rest = first.substr(3);
  return std::string(rest.substr(0, rest.find("...")));
}

bool status_lists_changes(std::string_view out) {
  auto nl = out.find('\n');
  // A second line exists when something follows the first line feed.
  return nl != std::string_view::npos && nl + 1 < out.size();
}

std::string strip_url_credentials(std::string_view url) {
  size_t scheme_end = 0;
  if (starts_with_ignore_ascii_case(url, "https://")) scheme_end = 8;
  else if (starts_with_ignore_ascii_case(url, "http://")) scheme_end = 7;
  else return std::string(url);
  std::string_view rest = url.substr(scheme_end);
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, scheme_end));
  out.append(rest.substr(at + 1));
  return out;
}

std::optional<std::string> remote_host_of(std::string_view url) {
  if (url.find("github.com") != std::string_view::npos) return "GitHub";
  if (url.find("gitlab.com") != std::string_view::npos) return "GitLab";
  if (url.find("bitbucket.org") != std::string_view::npos) return "Bitbucket";
  return std::nullopt;
}

GitStatusQueries::GitStatusQueries(const std::filesystem::path& root, std::chrono::milliseconds timeout,
                                   bool take_optional_locks, std::function<void()> git_started)
    : held_(GroupHeldDescriptor::held_on_this_thread()),
      guard_(std::async(std::launch::async,
                        [root, timeout, stop = stop_guard_.get_token(), trust = GitTrustScope::current(),
                         held = held_, git_started] {
                          // The calling thread's trust check answers for the scan.
                          GitTrustScope scope(trust);
                          const HeldByTheseRuns holding(held);
                          return guard_git_workspace(root, timeout, stop, git_started);
                        })
                 .share()),
      status_(std::async(std::launch::async, answered, root,
                         std::vector<std::string>{"status", "--porcelain=v1", "--branch"}, timeout,
                         stop_status_.get_token(), take_optional_locks, guard_, held_, git_started)),
      // As configured: an insteadOf rewrite says where Git fetches, not whose repository this is.
      remote_(std::async(std::launch::async, answered, root,
                         std::vector<std::string>{"config", "--get", "remote.origin.url"}, timeout,
                         stop_remote_.get_token(), false, guard_, held_, git_started)) {}

GitStatusQueries::~GitStatusQueries() {
  stop_status_.request_stop();
  stop_remote_.request_stop();
  stop_guard_.request_stop();
}

GitStatusProbe GitStatusQueries::collect(const std::optional<std::string>& unreadable_ignore_file) {
  GitStatusProbe probe;
  GitStatusSummary& summary = probe.summary;
  if (unreadable_ignore_file) stop_status_.request_stop();
  Answer status = status_.get();
  if (unreadable_ignore_file) {
    probe.problems.push_back(
        fmt("Git status was not read because {} is not a regular file. The Git state of this workspace is unknown.",
            echoed(*unreadable_ignore_file)));
  } else if (status.problem) {
    probe.problems.push_back(std::move(*status.problem));
  } else if (status.output) {
    summary.branch = branch_from_status_header(*status.output);
    summary.has_uncommitted_changes = status_lists_changes(*status.output);
  }
  Answer remote = remote_.get();
  if (remote.problem) probe.problems.push_back(std::move(*remote.problem));
  if (auto& url_text = remote.output) {
    std::string_view url = trim(*url_text);
    if (!url.empty()) {
      summary.remote_url = strip_url_credentials(url);
      summary.remote_host = remote_host_of(*summary.remote_url);
    }
  }
  return probe;
}

GitStatusSummary git_status_summary(const std::filesystem::path& root) { return GitStatusQueries(root).collect().summary; }

}  // namespace bv
