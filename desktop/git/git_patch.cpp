/*
 * Runs `git apply` with a patch on standard input, to check it, list what it would change, or
 * apply it to the workspace or to a copy. The runs all end in one function that turns a process
 * result into a GitCommandOutput; an error is returned only when the process could not be run,
 * while a refusal by git comes back as a value with its exit code. Applying to the workspace takes
 * two runs, a check and then the real one, with the caller's hook between them. Listings are
 * parsed from raw output bytes, and remaining helpers word the outcome for the user.
 */
#include "desktop/git/git_patch.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <variant>

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_diff_names.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_steps.hpp"

namespace bv {

namespace {

// These live for the process: a command may still run while the process exits.
const auto& kCheckArgs = *new std::vector<std::string>{"apply", "--check", "--whitespace=nowarn", "-"};
// The same command line as the check, less --check, so both runs judge the patch under the same
// options. The final "-" makes git read the patch from standard input.
const auto& kApplyArgs = *new std::vector<std::string>{"apply", "--whitespace=nowarn", "-"};

// Counted in characters through truncate_chars, and applied after trimming, so blank lines do not
// use up the allowance.
constexpr size_t kDetailChars = 600;

// `first`, then a line feed and the trimmed `rest` when that is not blank.
std::string lead_with(std::string_view first, std::string_view rest) {
  std::string_view tail = trim(rest);
  if (tail.empty()) return std::string(first);
  return fmt("{}\n{}", first, tail);
}

}  // namespace

namespace {

// One `git apply` run: its output, and its standard output's raw bytes.
struct ApplyRun {
  // Its text has been made valid UTF-8, which can alter file names holding other bytes. Listings
  // are therefore parsed from the raw bytes kept beside it.
  GitCommandOutput output;
  std::string stdout_bytes;
};

// The patch as git's input: its text, or what works it out once git has started.
using ApplyInput = std::variant<std::string_view, LatePatch>;

// The guard is borrowed by pointer and must outlive the call; callers keep it in a local variable.
// A non-zero exit is not an error here, so callers have to look at exit_code and stopped
// themselves.
std::expected<ApplyRun, std::string> run_apply(const GitPath& root, const std::vector<std::string>& arguments,
                                               ApplyInput patch, const GitWorkspaceGuard* guard = nullptr,
                                               const GitApplyStarted& once_started = {}) {
  auto start = std::chrono::steady_clock::now();
  // No time limit: the process result goes straight into the step's record.
  GitCall call{.workspace = root, .args = arguments, .guard = guard};
  call.once_started = once_started;
  // Text is copied into the call, whereas a LatePatch is moved in as the callable that will supply
  // the input after the start.
  if (auto* text = std::get_if<std::string_view>(&patch)) call.stdin_data = std::string(*text);
  else call.input_once_started = std::move(std::get<LatePatch>(patch));
  auto run = run_git_call(call);
  if (!run) {
    const std::string cause = os_error_text(run.error().code);
    // Only a failure to start gets this wording; every other kind of process error is reported as
    // a failed wait.
    if (run.error().kind == ProcessErrorKind::start) return std::unexpected(fmt("failed to start git apply: {}", cause));
    return std::unexpected(fmt("failed to wait for git apply: {}", cause));
  }
  GitCommandOutput out;
  out.stdout_text = json::lossy_utf8(run->stdout_text);
  out.stderr_text = json::lossy_utf8(run->stderr_text);
  // Stays empty when the process ended without an exit code. Callers compare it with 0, and an
  // empty optional is unequal to 0, so such a run does not pass for a success.
  out.exit_code = run->exit_code ? std::optional<std::int32_t>(*run->exit_code) : std::nullopt;
  out.stopped = run->stopped;
  out.none_started = run->not_started;
  // After a stop, an unfinished write is to be expected and the stopped flag already explains the
  // result, so it is not reported as a failure of its own.
  if (run->stdin_write_failed && !run->stopped) {
    std::string reason = run->stdin_error.empty() ? std::string("failed to pass patch to git apply: the patch was not read whole")
                                                  : fmt("failed to pass patch to git apply: {}", run->stdin_error);
    // The reason goes first and git's own words follow, because a patch cut short often draws a
    // misleading syntax complaint from git.
    out.stderr_text = lead_with(reason, out.stderr_text);
    // git may have seen only part of the patch: never let that count as a clean check or apply.
    if (out.exit_code == 0) out.exit_code = 1;
  }
  out.duration_ms = elapsed_ms(start);
  // The raw bytes are moved out last, after the lossy text above has been made from them.
  return ApplyRun{std::move(out), std::move(run->stdout_text)};
}

// The run of an `apply` command line on the workspace: where the workspace lies below the top of
// its work tree, at the top with the repository named and the prefix as `--directory=`, under the
// workspace's own trust guard.
std::expected<ApplyRun, std::string> run_workspace_apply(const WorkspaceRepository& repository,
                                                         const std::vector<std::string>& arguments,
                                                         std::string_view patch,
                                                         const GitApplyStarted& once_started = {}) {
  // With no prefix the workspace is itself the top, so the arguments are used as given and no
  // guard is passed.
  if (repository.prefix.empty()) return run_apply(repository.workspace, arguments, patch, nullptr, once_started);
  // Must stay a named local: run_apply receives only its address and uses it while git runs.
  const GitWorkspaceGuard guard = workspace_git_guard(repository);
  return run_apply(workspace_git_folder(repository), workspace_git_arguments(repository, arguments), patch, &guard,
                   once_started);
}

}  // namespace

// Runs directly in `root`, with no prefix handling and no guard. BV_TRY hands a failed start or
// wait back to the caller; otherwise the raw bytes are dropped and the output returned.
std::expected<GitCommandOutput, std::string> run_git_apply_command(const GitPath& root,
                                                                   const std::vector<std::string>& arguments,
                                                                   std::string_view patch) {
  auto run = BV_TRY(run_apply(root, arguments, patch));
  return std::move(run.output);
}

// Takes the route that handles a workspace below the top of its work tree, so the patch's paths
// can stay relative to the workspace.
std::expected<GitCommandOutput, std::string> run_git_apply_command(const WorkspaceRepository& repository,
                                                                   const std::vector<std::string>& arguments,
                                                                   std::string_view patch) {
  auto run = BV_TRY(run_workspace_apply(repository, arguments, patch));
  return std::move(run.output);
}

std::expected<GitCommandOutput, std::string> run_git_apply_patch(const GitPath& root, std::string_view patch,
                                                                 const BeforeGitApply& before_apply,
                                                                 const GitApplyStarted& once_started) {
  // The empty prefix sends both runs down the direct route in `root`, so this overload shares the
  // check-then-apply order without needing a repository lookup.
  return run_git_apply_patch(WorkspaceRepository{.workspace = root, .top = root, .git_dir = std::nullopt, .prefix = ""},
                             patch, before_apply, once_started);
}

// An error from the check run or the hook ends the function before the apply has begun, with the
// workspace's files untouched by it. Once the second run starts, its result is returned whatever
// its exit code, so the caller must still test that.
std::expected<GitCommandOutput, std::string> run_git_apply_patch(const WorkspaceRepository& repository,
                                                                 std::string_view patch,
                                                                 const BeforeGitApply& before_apply,
                                                                 const GitApplyStarted& once_started) {
  // Taken before the check, so the reported duration covers both runs and the hook between them,
  // replacing the single run's own time.
  auto start = std::chrono::steady_clock::now();
  auto check = BV_TRY(run_git_apply_command(repository, kCheckArgs, patch));
  // Has to come before the exit code test: a stopped run may have no exit code, and would then be
  // labelled as a patch that git rejected.
  if (check.stopped) {
    check.duration_ms = elapsed_ms(start);
    return check;
  }
  if (check.exit_code != 0) {
    GitCommandOutput out = check;
    out.stderr_text = lead_with("git apply --check rejected the patch.", check.stderr_text);
    out.duration_ms = elapsed_ms(start);
    return out;
  }
  // Called only once the check has passed, as the last step before files change. An error from it
  // is returned at once and the apply is not run.
  if (before_apply) BV_TRY(before_apply());
  // The started callback goes to this run alone; the check is made without it, so the callback
  // does not fire for a run that changes nothing.
  auto applied = BV_TRY(run_workspace_apply(repository, kApplyArgs, patch, once_started));
  GitCommandOutput out = std::move(applied.output);
  out.duration_ms = elapsed_ms(start);
  out.none_started = false;  // the check ran
  return out;
}

namespace {

using SummaryKind = GitApplySummaryLine::Kind;

// Reads "-" (none: a binary patch) or a decimal count and the TAB after it into `count`.
bool read_count(std::string_view out, size_t& at, std::optional<std::uint64_t>& count) {
  // For "12" and a TAB, `count` becomes 12 and `at` lands just past the TAB. For "-" and a TAB,
  // `count` stays empty, which differs from a count of 0.
  const size_t first = at;
  count.reset();
  if (at < out.size() && out[at] == '-') {
    ++at;
  } else {
    std::uint64_t value = 0;
    // Fails both when no digit stands here and when the number exceeds 64 bits; either way the
    // caller gives up the whole listing.
    auto [end, error] = std::from_chars(out.data() + at, out.data() + out.size(), value);
    if (error != std::errc()) return false;
    at = static_cast<size_t>(end - out.data());
    count = value;
  }
  if (at == first || at >= out.size() || out[at] != '\t') return false;
  ++at;
  return true;
}

// Reads an octal mode at the start of `text` and the space after it.
std::optional<std::uint32_t> read_mode(std::string_view& text) {
  // "100644 a.txt" gives octal 100644 and leaves "a.txt" in `text`.
  std::uint32_t mode = 0;
  size_t i = 0;
  for (; i < text.size() && i < 11 && text[i] >= '0' && text[i] <= '7'; ++i)
    mode = mode * 8 + static_cast<std::uint32_t>(text[i] - '0');
  // `text` is left untouched on failure. The loop takes at most 11 digits, so a longer run fails
  // here because a digit stands where the space should be.
  if (i == 0 || i >= text.size() || text[i] != ' ') return std::nullopt;
  text.remove_prefix(i + 1);
  return mode;
}

// The longest of `names` that fills `text` up to a line feed.
const std::string* name_before_line_feed(std::string_view text, const std::vector<std::string>& names) {
  const std::string* found = nullptr;
  for (const auto& name : names) {
    // The size test comes first so that the index one past the name is within the text. With names
    // "a" and "a\nb", the text "a\nb\n" fits both, and the longer wins. The pointer returned
    // refers into `names` and is valid only while that vector is unchanged.
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '\n' &&
        (!found || name.size() > found->size()))
      found = &name;
  }
  return found;
}

// One summary line from `out` at `at` (moved past it). File names are matched against the
// listing's own names, so that a name holding a line feed is read whole.
GitApplySummaryLine read_summary_line(std::string_view out, size_t& at, const std::vector<std::string>& names) {
  GitApplySummaryLine line;
  std::string_view rest = out.substr(at);
  // A provisional end at the first line feed, moved further on below if the matched file name
  // itself contains one.
  size_t length = rest.find('\n');
  // `modes` is how many octal modes follow the prefix, and `named` whether a single listed name
  // must then fill the line. Rename and copy lines are not matched to a name, so their path stays
  // empty and only the text is kept.
  struct Form {
    std::string_view prefix;
    SummaryKind kind;
    int modes;
    bool named;
  };
  // A patch without "diff --git" headers has no modes: " create {name}".
  static constexpr Form kForms[] = {{" create mode ", SummaryKind::create, 1, true},
                                    {" delete mode ", SummaryKind::remove, 1, true},
                                    {" mode change ", SummaryKind::modeChange, 2, true},
                                    {" create ", SummaryKind::create, 0, true},
                                    {" delete ", SummaryKind::remove, 0, true},
                                    {" rename ", SummaryKind::rename, 0, false},
                                    {" copy ", SummaryKind::copy, 0, false}};
  // The first matching prefix decides, so the order of the table matters: " create mode " must
  // precede " create ", which would otherwise match the same line and take "mode 100644 ..." for a
  // file name.
  for (const Form& form : kForms) {
    if (!rest.starts_with(form.prefix)) continue;
    std::string_view tail = rest.substr(form.prefix.size());
    GitApplySummaryLine parsed{.kind = form.kind};
    bool ok = true;
    // For " mode change 100644 => 100755 run.sh" the first pass reads 100644 and its space, the
    // second removes "=> " and reads 100755, leaving "run.sh".
    for (int m = 0; ok && m < form.modes; ++m) {
      if (m > 0) {
        ok = tail.starts_with("=> ");
        if (ok) tail.remove_prefix(3);
      }
      auto mode = ok ? read_mode(tail) : std::nullopt;
      ok = mode.has_value();
      if (ok) parsed.modes.push_back(*mode);
    }
    if (ok && form.named) {
      const std::string* name = name_before_line_feed(tail, names);
      ok = name != nullptr;
      if (ok) {
        parsed.path = *name;
        // Both views look into the same buffer, so the pointer difference is the length already
        // read. In " create mode 100644 a\nb" that is 13 + 7 = 20, and the name's 3 bytes make 23,
        // past the line feed at 21.
        length = static_cast<size_t>(tail.data() - rest.data()) + name->size();
      }
    }
    // A line that has a known prefix but does not parse keeps a default record; its text is still
    // filled in below, so nothing git printed is lost.
    if (ok) line = std::move(parsed);
    break;
  }
  if (length == std::string_view::npos) length = rest.size();
  line.text = std::string(rest.substr(0, length));
  // Skips the line feed too, limited so that a last line without one does not push `at` beyond the
  // output. At least one byte is consumed each time, which ends the caller's loop.
  at += std::min(length + 1, rest.size());
  return line;
}

// These live for the process: a command may still run while the process exits.
const auto& kListingArgs =
    *new std::vector<std::string>{"apply", "--numstat", "--summary", "-z", "--whitespace=nowarn", "-"};
// Adds --check to the listing. Without it, git only reads the patch, so a well-formed patch that
// does not fit the files would still be listed.
const auto& kCheckedListingArgs = *new std::vector<std::string>{
    "apply", "--check", "--numstat", "--summary", "-z", "--whitespace=nowarn", "-"};

}  // namespace

// Counts come first, one record per file ending in a NUL, then summary lines that begin with a
// space. "3\t1\ta.txt\0" followed by a mode change line gives one path, the counts 3 and 1, and
// one summary entry. A malformed count record makes the answer none; empty output gives an empty
// listing.
std::optional<GitApplyListing> parse_git_apply_listing(std::string_view out) {
  GitApplyListing listing;
  size_t at = 0;
  while (at < out.size() && out[at] != ' ') {
    std::optional<std::uint64_t> added, removed;
    if (!read_count(out, at, added) || !read_count(out, at, removed)) return std::nullopt;
    // Only the NUL ends a name, so tabs and line feeds within it are kept.
    const size_t end = out.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    listing.paths.emplace_back(out.substr(at, end - at));
    // Pushed for every path, even without counts, so that `counts` and `paths` share their
    // indexes.
    listing.counts.push_back(added && removed ? std::optional(DiffLineCounts{*added, *removed}) : std::nullopt);
    at = end + 1;
  }
  while (at < out.size()) listing.summary.push_back(read_summary_line(out, at, listing.paths));
  return listing;
}

// Masks out the file type and ignores permissions: 0100644 and 0100755 both pass, while a symbolic
// link, 0120000, does not.
bool is_regular_file_mode(std::uint32_t mode) { return (mode & 0170000u) == 0100000u; }

namespace {

// Takes the workspace's `prefix` off the names of a listing that git made at the top.
void strip_listing_prefix(GitApplyListing& listing, std::string_view prefix) {
  // With the prefix "app/", "app/src/a.c" becomes "src/a.c", and a name outside the prefix is left
  // alone. Only parsed paths change; the text of a summary line still shows the name as git
  // printed it.
  if (prefix.empty()) return;
  auto strip = [&](std::string& name) {
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
  };
  for (auto& path : listing.paths) strip(path);
  for (auto& line : listing.summary) strip(line.path);
}

GitApplyListingRun listing_run(ApplyRun run, std::string_view prefix) {
  GitApplyListingRun out{.output = std::move(run.output), .listing = std::nullopt};
  // Parsed only after exit code 0. As parsing can fail too, callers must test `listing` itself and
  // not infer it from the exit code.
  if (out.output.exit_code == 0) out.listing = parse_git_apply_listing(run.stdout_bytes);
  if (out.listing) strip_listing_prefix(*out.listing, prefix);
  return out;
}

}  // namespace

std::expected<GitApplyListingRun, std::string> run_git_apply_listing(const WorkspaceRepository& repository,
                                                                     std::string_view patch, bool check) {
  auto run = BV_TRY(run_workspace_apply(repository, check ? kCheckedListingArgs : kListingArgs, patch));
  return listing_run(std::move(run), repository.prefix);
}

namespace {

// Reads the repository's own git directory but has git write to the copy. When no git directory is
// known, neither option is given and the command simply runs in the copy's folder.
std::expected<GitApplyListingRun, std::string> run_apply_to_copy(const WorkspaceRepository& repository,
                                                                 const GitPath& copy_top, ApplyInput patch) {
  std::vector<std::string> args;
  if (repository.git_dir) {
    args.push_back("--git-dir=" + repository.git_dir->string());
    args.push_back("--work-tree=" + copy_top.string());
  }
  // --git-dir and --work-tree are options of git itself and must stand before the subcommand;
  // --directory belongs to apply and must follow it.
  args.emplace_back("apply");
  if (!repository.prefix.empty()) args.push_back("--directory=" + repository.prefix);
  // --numstat and --summary switch applying off, so --apply is needed to have the patch both
  // listed and carried out in one run.
  for (const auto& arg : {"--numstat", "--summary", "-z", "--apply", "--whitespace=nowarn", "-"})
    args.emplace_back(arg);
  const GitWorkspaceGuard guard = workspace_git_guard(repository);
  auto run = BV_TRY(run_apply(copy_top, args, std::move(patch), &guard));
  return listing_run(std::move(run), repository.prefix);
}

}  // namespace

std::expected<GitApplyListingRun, std::string> run_git_apply_to_copy(const WorkspaceRepository& repository,
                                                                     const GitPath& copy_top, std::string_view patch) {
  return run_apply_to_copy(repository, copy_top, patch);
}

// For a patch that is worked out only after git has started. The callable is moved along to the
// run, so the caller's own is given up.
std::expected<GitApplyListingRun, std::string> run_git_apply_to_copy(const WorkspaceRepository& repository,
                                                                     const GitPath& copy_top, LatePatch patch) {
  return run_apply_to_copy(repository, copy_top, std::move(patch));
}

std::string patch_execution_stdout(const std::vector<std::string>& file_paths, const GitCommandOutput& output,
                                   bool failed) {
  // Git apply normally prints nothing on success, so a list of files is supplied then. A failed
  // run keeps its output even when blank, and so does not claim that files were applied.
  if (failed || !trim(output.stdout_text).empty()) return output.stdout_text;
  std::string out = "Applied files:\n";
  for (size_t i = 0; i < file_paths.size(); ++i) {
    if (i > 0) out += '\n';
    out += quote_git_name(file_paths[i]);
  }
  return out;
}

std::string patch_execution_summary(std::int32_t issue_number, std::size_t file_count, const GitCommandOutput& output,
                                    bool failed) {
  if (failed) {
    return fmt("Patch preview for issue #{} failed validation or application in {} ms.", issue_number,
               output.duration_ms);
  }
  // Only a count of 1 drops the plural: "1 file", but "0 files" and "3 files".
  return fmt("Applied patch preview for issue #{} to {} file{} in {} ms.", issue_number, file_count,
             file_count == 1 ? "" : "s", output.duration_ms);
}

// Tries the sources from most to least telling: error text, standard output, then the exit code. A
// rejected check opens its error text with the rejection sentence, so that survives the cut.
std::string patch_apply_failure_detail(const GitCommandOutput& output) {
  if (auto err = trim(output.stderr_text); !err.empty()) return truncate_chars(err, kDetailChars);
  if (auto out = trim(output.stdout_text); !out.empty()) return truncate_chars(out, kDetailChars);
  if (output.exit_code) return fmt("git apply exited with code {}", *output.exit_code);
  return "git apply did not return an exit code";
}

bool is_patch_preview_action(const ActionQueueItem& item) {
  if (item.action.kind != ActionKind::fileWrite) return false;
  // Recognition rests on the words in the title, in any letter case. Changing that wording where
  // such actions are created would make them go unrecognised here.
  return lowercase_text(item.action.title).find("patch preview") != std::string::npos;
}

}  // namespace bv
