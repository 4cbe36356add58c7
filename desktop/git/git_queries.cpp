/*
 * Asks git read-only questions about a workspace and turns the output into typed answers or an
 * error text ready to show. Each query goes through run_git; those where a particular exit code
 * means "not there" share one helper that separates found, absent and failed. Text output is
 * decoded and trimmed before use, while file listings are cut at NUL bytes so that names survive
 * unchanged. The changed-file list joins two git calls by path.
 */
#include "desktop/git/git_queries.hpp"

#include <algorithm>
#include <unordered_map>

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_process.hpp"

namespace bv {

using git_detail::decode;
using git_detail::run_git;

namespace {

// Returns a copy because callers pass temporaries, which a view would outlive.
std::string trimmed(const std::string& text) { return std::string(trim(text)); }

// "{prefix}: {stderr}" or "{prefix}" when git printed nothing on its standard error.
std::string with_stderr(const std::string& prefix, const git_detail::GitRun& run) {
  std::string err = trimmed(decode(run.stderr_bytes));
  return err.empty() ? prefix : fmt("{}: {}", prefix, err);
}

// The shape shared by the existence and lookup queries: exit 0 answers, the listed codes mean
// "absent", anything else fails with `prefix` and git's complaint.
struct Lookup {
  // Absent is an answer and not a failure, so callers can map it to false, no value or an empty
  // list.
  enum class Outcome { found, absent };
  Outcome outcome;
  std::string stdout_text;
};

// With absent_codes {1}, exit 1 gives absent with empty text and exit 128 gives an error. An empty
// list makes every non-zero exit an error. A run ended by a signal has no exit code, so it fails
// too.
std::expected<Lookup, std::string> lookup(const GitPath& root, std::vector<std::string> args,
                                          std::initializer_list<int> absent_codes, const std::string& prefix) {
  auto run = run_git(root, std::move(args));
  if (!run) return std::unexpected(fmt("{}: {}", prefix, run.error().cause));
  if (run->succeeded()) return Lookup{Lookup::Outcome::found, decode(run->stdout_bytes)};
  if (run->exit_code && std::find(absent_codes.begin(), absent_codes.end(), *run->exit_code) != absent_codes.end())
    return Lookup{Lookup::Outcome::absent, {}};
  return std::unexpected(with_stderr(prefix, *run));
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Splits NUL-terminated records; a trailing record without its NUL is kept.
std::vector<std::string_view> nul_records(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\0', i);
    if (j == std::string_view::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}


// Any text that is not a count becomes no value, including the "-" that numstat prints for binary
// files and a number above the 32-bit range.
std::optional<std::uint32_t> count_or_none(std::string_view text) {
  auto n = parse_git_count(text, UINT32_MAX);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The order of the tests decides for codes with two letters: "AM" is Added and "RM" is Renamed. A
// code with none of these letters, such as "UU" for a conflict, is Changed.
std::string change_status(std::string_view code) {
  if (code == "??") return "Untracked";
  auto has = [&](char c) { return code.find(c) != std::string_view::npos; };
  if (has('A')) return "Added";
  if (has('D')) return "Deleted";
  if (has('R')) return "Renamed";
  if (has('C')) return "Copied";
  if (has('M')) return "Modified";
  return "Changed";
}

}  // namespace

// Accepts decimal digits with one optional leading plus sign, up to and including max. Spaces and
// minus signs are refused, so callers pass single tokens.
std::expected<std::uint64_t, std::string> parse_git_count(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone "+" leaves no digits and is reported as an invalid digit, unlike empty text.
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  // Remembered instead of returned at once, so that a bad character later in the text still takes
  // precedence over the size error.
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the arithmetic cannot wrap. With max 4294967295 and value
    // 429496729, the digit 5 fits because (max - 5) / 10 is 429496729, but 6 gives 429496728 and
    // overflows.
    if (!overflow && (value > (max - d) / 10)) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return std::unexpected("number too large to fit in target type");
  return value;
}

// Takes exactly two arguments and treats every non-zero exit as an error, which suits commands
// that report "nothing" through empty output.
std::expected<std::string, std::string> run_git_read_only(const GitPath& root, std::string_view first,
                                                          std::string_view second) {
  auto run = run_git(root, {std::string(first), std::string(second)});
  if (!run) return std::unexpected(fmt("failed to run git inspection: {}", run.error().cause));
  if (run->succeeded()) return decode(run->stdout_bytes);
  return std::unexpected(with_stderr("git inspection failed", *run));
}

// Empty output with success means a detached HEAD and gives no value.
std::expected<std::optional<std::string>, std::string> git_current_branch(const GitPath& root) {
  auto out = BV_TRY(run_git_read_only(root, "branch", "--show-current"));
  return non_empty(trimmed(out));
}

// Porcelain status prints a line for each change, untracked files included, so empty output means
// clean.
std::expected<bool, std::string> git_working_tree_clean(const GitPath& root) {
  auto out = BV_TRY(run_git_read_only(root, "status", "--porcelain"));
  return trim(out).empty();
}

// `--verify` wants the full name, such as refs/remotes/origin/main; a short branch name does not
// match.
std::expected<bool, std::string> git_ref_exists(const GitPath& root, std::string_view ref) {
  auto r = BV_TRY(lookup(root, {"show-ref", "--verify", "--quiet", std::string(ref)}, {1},
                  fmt("failed to inspect Git ref {}", ref)));
  return r.outcome == Lookup::Outcome::found;
}

// Adds refs/heads/ itself, so a branch known only from a remote is not found.
std::expected<bool, std::string> git_local_branch_exists(const GitPath& root, std::string_view branch) {
  auto r = BV_TRY(lookup(root, {"show-ref", "--verify", "--quiet", fmt("refs/heads/{}", branch)}, {1},
                  fmt("failed to inspect Git branch {}", branch)));
  return r.outcome == Lookup::Outcome::found;
}

// Git exits with 128 when the current branch has no upstream, so that code counts as absent here,
// unlike in the other lookups.
std::expected<std::optional<std::string>, std::string> git_upstream_branch(const GitPath& root) {
  auto r = BV_TRY(lookup(root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}, {1, 128},
                  "failed to inspect Git upstream"));
  if (r.outcome == Lookup::Outcome::absent) return std::nullopt;
  return non_empty(trimmed(r.stdout_text));
}

namespace {

// Lines are trimmed and blank ones dropped; "a\r\n\nb" gives "a" and "b". A last line without a
// newline is kept.
std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto line = trim(text.substr(start, end - start)); !line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Exit 1 means that the key is not set. The text is then empty, which gives an empty list without
// a separate branch.
std::expected<std::vector<std::string>, std::string> git_config_values(const GitPath& root, std::string_view key) {
  auto r = BV_TRY(
      lookup(root, {"config", "--get-all", std::string(key)}, {1}, fmt("failed to inspect Git setting {}", key)));
  return output_lines(r.stdout_text);
}

// No exit code counts as absent, so a missing origin is an error. git_origin_push_destinations
// checks the configuration first and does not get here in that case.
std::expected<std::vector<std::string>, std::string> git_origin_push_urls(const GitPath& root) {
  auto r = BV_TRY(lookup(root, {"remote", "get-url", "--push", "--all", "origin"}, {}, "failed to inspect origin remote"));
  return output_lines(r.stdout_text);
}

// `--get-url` prints the rewritten address without contacting the remote. An address beginning
// with "-" would be read as an option, so the caller has to keep such addresses away.
std::expected<std::string, std::string> git_url_with_instead_of(const GitPath& root, std::string_view url) {
  auto r = BV_TRY(lookup(root, {"ls-remote", "--get-url", std::string(url)}, {}, "failed to inspect origin remote"));
  return trimmed(r.stdout_text);
}

std::expected<std::vector<std::string>, std::string> git_remote_names(const GitPath& root) {
  auto r = BV_TRY(lookup(root, {"remote"}, {}, "failed to inspect Git remotes"));
  return output_lines(r.stdout_text);
}

// `--get` yields the last value when several are set; git_config_values returns them all. A key
// that is set but blank also gives no value.
std::expected<std::optional<std::string>, std::string> git_origin_remote_url(const GitPath& root) {
  auto r = BV_TRY(lookup(root, {"config", "--get", "remote.origin.url"}, {1}, "failed to inspect origin remote"));
  if (r.outcome == Lookup::Outcome::absent) return std::nullopt;
  return non_empty(trimmed(r.stdout_text));
}

// left_only counts commits reachable from left alone, right_only those from right alone. With main
// on the left and origin/main on the right they read as ahead and behind.
std::expected<GitAheadBehind, std::string> git_ahead_behind(const GitPath& root, std::string_view left,
                                                            std::string_view right) {
  std::string range = fmt("{}...{}", left, right);
  auto run = run_git(root, {"rev-list", "--left-right", "--count", range});
  std::string prefix = fmt("failed to inspect Git commit range {}", range);
  if (!run) return std::unexpected(fmt("{}: {}", prefix, run.error().cause));
  if (!run->succeeded()) return std::unexpected(with_stderr(prefix, *run));

  std::string out = decode(run->stdout_bytes);
  // Git prints the two counts separated by a tab: "2\t1" means two on the left only and one on the
  // right only. A missing or malformed number is an error, not zero.
  std::vector<std::string_view> tokens = split_whitespace(out);
  GitAheadBehind counts;
  if (tokens.empty()) return std::unexpected(fmt("Git commit range {} did not return ahead count", range));
  auto first = parse_git_count(tokens[0], UINT64_MAX);
  if (!first) return std::unexpected(fmt("failed to parse ahead count for {}: {}", range, first.error()));
  counts.left_only = *first;
  if (tokens.size() < 2) return std::unexpected(fmt("Git commit range {} did not return behind count", range));
  auto second = parse_git_count(tokens[1], UINT64_MAX);
  if (!second) return std::unexpected(fmt("failed to parse behind count for {}: {}", range, second.error()));
  counts.right_only = *second;
  return counts;
}

// Both listings are read in their NUL-separated forms, so a name with spaces, quotes, non-ASCII
// letters, tabs or " -> " comes through exactly as it is on disk.
std::expected<std::vector<GitChangedFileSummary>, std::string> git_changed_files(const GitPath& root) {
  // Has to live until both git calls are done, so that they share one look at the repository's
  // filter drivers.
  GitWorkspaceGuardScope questions(root);
  auto status = run_git(root, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  if (!status) return std::unexpected(fmt("failed to run git inspection: {}", status.error().cause));
  if (!status->succeeded()) return std::unexpected(with_stderr("git inspection failed", *status));

  struct Counts {
    std::optional<std::uint32_t> additions, deletions;
  };
  std::unordered_map<std::string, Counts> counts;
  // Comparing with HEAD covers staged and unstaged changes together. Failure is tolerated, for
  // example before the first commit when HEAD names nothing: the files are still listed, only
  // without counts.
  auto diff = run_git(root, {"diff", "--numstat", "-z", "HEAD", "--"});
  if (diff && diff->succeeded()) {
    std::string text = decode(diff->stdout_bytes);
    auto records = nul_records(text);
    for (size_t i = 0; i < records.size(); ++i) {
      std::string_view rec = records[i];
      // A record is additions, tab, deletions, tab, path. Only the first two tabs separate, so a
      // tab inside a name stays in the path.
      size_t t1 = rec.find('\t');
      if (t1 == std::string_view::npos) continue;
      size_t t2 = rec.find('\t', t1 + 1);
      if (t2 == std::string_view::npos) continue;
      std::string_view path = rec.substr(t2 + 1);
      if (path.empty()) {
        // A rename or copy: the old and the new name follow as records of their own.
        if (i + 2 >= records.size()) break;
        // For "1\t0\t", "old.txt", "new.txt" the counts go to new.txt, the name that status also
        // reports, and the index skips both name records.
        path = records[i + 2];
        i += 2;
      }
      // Both loops clean paths in the same way, since the cleaned path is the key that joins them.
      // A path that is refused is left out.
      auto clean = sanitize_relative_path(path);
      if (!clean) continue;
      counts[*clean] = Counts{count_or_none(rec.substr(0, t1)), count_or_none(rec.substr(t1 + 1, t2 - t1 - 1))};
    }
  }

  std::vector<GitChangedFileSummary> files;
  std::string text = decode(status->stdout_bytes);
  auto records = nul_records(text);
  for (size_t i = 0; i < records.size(); ++i) {
    std::string_view rec = records[i];
    // An entry is two status letters, a space and a path, so three bytes or fewer cannot name a
    // file.
    if (rec.size() <= 3) continue;
    // Trimming turns " M" and "M " into the same "M"; whether a change is staged is not kept.
    std::string code(trim(rec.substr(0, 2)));
    // A rename or copy names its source in the next record, which is not an entry of its own.
    if (rec[0] == 'R' || rec[0] == 'C' || rec[1] == 'R' || rec[1] == 'C') ++i;
    auto clean = sanitize_relative_path(rec.substr(3));
    if (!clean) continue;
    GitChangedFileSummary entry{*clean, change_status(code), std::nullopt, std::nullopt};
    // Untracked files do not appear in the diff and keep both counts empty, which is different
    // from zero lines changed.
    if (auto found = counts.find(*clean); found != counts.end()) {
      entry.additions = found->second.additions;
      entry.deletions = found->second.deletions;
    }
    files.push_back(std::move(entry));
  }
  // Sorts by the bytes of the path, so the result does not depend on git listing untracked files
  // after tracked ones.
  std::stable_sort(files.begin(), files.end(),
                   [](const GitChangedFileSummary& a, const GitChangedFileSummary& b) { return a.path < b.path; });
  return files;
}

}  // namespace bv
