#include "desktop/actions/patch_run_journal.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

#include "core/codec.hpp"
#include "core/json.hpp"
#include "core/whole_file.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/workspace/registry.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/actions/patch_run_git.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/shell/state_files.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// ---- the journal's record ---------------------------------------------------------------------

enum class JournalStage { started, settled };
constexpr std::array<std::string_view, 2> enum_names(JournalStage) { return {"started", "settled"}; }

enum class JournalKind { absent, file, link, other, beyond };
constexpr std::array<std::string_view, 5> enum_names(JournalKind) {
  return {"absent", "file", "link", "other", "beyond"};
}

// A regular file's bytes are kept in a file of their own beside the journal (`digest` checks
// them); a link's target travels as base64 (it need not be UTF-8).
struct JournalStanding {
  JournalKind kind = JournalKind::absent;
  std::string bytes;
  std::string digest;
  std::uint32_t mode = 0;
  std::string above;

  static constexpr std::string_view record_name = "PatchRunStanding";
  static constexpr auto fields() {
    using T = JournalStanding;
    return std::tuple{req("kind", &T::kind), req("bytes", &T::bytes), req("digest", &T::digest), req("mode", &T::mode),
                      req("above", &T::above)};
  }
};

// What the review shows, kept by its digest alone: only equality is asked of it.
struct JournalShown {
  bool known = false;
  bool present = false;
  std::string digest;
  std::uint32_t mode = 0;

  static constexpr std::string_view record_name = "PatchRunShown";
  static constexpr auto fields() {
    using T = JournalShown;
    return std::tuple{req("known", &T::known), req("present", &T::present), req("digest", &T::digest),
                      req("mode", &T::mode)};
  }
};

struct JournalPath {
  std::string path;
  JournalStanding before;
  JournalShown shown;
  // What stood there when a start found the run and could not put it back (its working copy
  // busy): `standing_print`.
  std::optional<std::string> found;

  static constexpr std::string_view record_name = "PatchRunPath";
  static constexpr auto fields() {
    using T = JournalPath;
    return std::tuple{req("path", &T::path), req("before", &T::before), req("shown", &T::shown),
                      opt("found", &T::found)};
  }
};

// The checkout the run left: its branch, HEAD and index (the digest of `git ls-files --stage`).
struct JournalCheckout {
  std::optional<std::string> branch;
  std::string head;
  std::string index;

  static constexpr std::string_view record_name = "PatchRunCheckout";
  static constexpr auto fields() {
    using T = JournalCheckout;
    return std::tuple{opt("branch", &T::branch), req("head", &T::head), req("index", &T::index)};
  }
  bool operator==(const JournalCheckout&) const = default;
};

// The run's git: its process id and when it started (clock ticks after the system's start).
struct JournalGit {
  std::int32_t pid = 0;
  std::uint64_t start = 0;

  static constexpr std::string_view record_name = "PatchRunGit";
  static constexpr auto fields() {
    using T = JournalGit;
    return std::tuple{req("pid", &T::pid), req("start", &T::start)};
  }
};

struct PatchRunJournal {
  JournalStage stage = JournalStage::started;
  std::string root;
  std::string record_id;
  std::string action_id;
  std::string plan_id;
  std::string workspace_id;
  std::int32_t issue_number = 0;
  std::uint64_t started_at = 0;
  std::optional<JournalCheckout> checkout;
  std::optional<JournalGit> git;  // noted once git has started, before it gets the patch
  std::vector<JournalPath> paths;
  std::vector<std::string> missing_folders;
  // A started run whose record is already appended: the paths left are still to be put back.
  bool recorded = false;
  std::optional<ActionExecutionRecord> record;
  std::optional<AuditEvent> audit_event;

  static constexpr std::string_view record_name = "PatchRunJournal";
  static constexpr auto fields() {
    using T = PatchRunJournal;
    return std::tuple{req("stage", &T::stage),
                      req("root", &T::root),
                      req("recordId", &T::record_id),
                      req("actionId", &T::action_id),
                      req("planId", &T::plan_id),
                      req("workspaceId", &T::workspace_id),
                      req("issueNumber", &T::issue_number),
                      req("startedAt", &T::started_at),
                      opt("checkout", &T::checkout),
                      opt("git", &T::git),
                      req("paths", &T::paths),
                      req("missingFolders", &T::missing_folders),
                      req("recorded", &T::recorded),
                      opt("record", &T::record),
                      opt("auditEvent", &T::audit_event)};
  }
};

const StateFile<PatchRunJournal> kJournalFile{state_files::patch_run_journal};

// ---- base64 ---------------------------------------------------------------------------------

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kBase64[(chunk >> 18) & 63];
    out += kBase64[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[chunk & 63] : '=';
  }
  return out;
}

// None when the text is not base64.
std::optional<std::string> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::uint32_t value = 0;
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else {
        const size_t at = kBase64.find(c);
        if (at == std::string_view::npos || padding > 0) return std::nullopt;
        value = static_cast<std::uint32_t>(at);
      }
      chunk = (chunk << 6) | value;
    }
    out += static_cast<char>((chunk >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((chunk >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(chunk & 0xff);
  }
  return out;
}

// ---- where the journal keeps things -----------------------------------------------------------

// The folder beside the journal that holds the old bytes of its files, each at its own path.
std::optional<fs::path> snapshot_folder(std::string_view key) {
  auto folder = app_data_path(state_files::patch_run_journal.family_folder());
  if (!folder) return std::nullopt;
  return *folder / fmt("run-{}.before", key);
}

// The run's end mark, beside its journal (PatchRunEndMark).
std::optional<fs::path> end_mark_path(std::string_view key) {
  auto folder = app_data_path(state_files::patch_run_journal.family_folder());
  if (!folder) return std::nullopt;
  return *folder / fmt("run-{}.end", key);
}

std::optional<fs::path> journal_path(std::string_view key) {
  auto path = kJournalFile.path(key);
  if (!path) return std::nullopt;
  return *path;
}

void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes `bytes` to `path` (its folders made) and flushes it and its folder.
bool write_flushed(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      rest.remove_prefix(static_cast<size_t>(n));
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) flush_folder(path.parent_path());
  return ok;
}

void remove_snapshot(std::string_view key) {
  if (auto folder = snapshot_folder(key)) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
  }
  if (auto mark = end_mark_path(key)) (void)::unlink(mark->c_str());
}

// ---- between the journal and the snapshot -----------------------------------------------------

JournalStanding to_journal(const PathStanding& standing) {
  JournalStanding out{.kind = static_cast<JournalKind>(standing.kind), .mode = standing.mode, .above = standing.above};
  if (standing.kind == PathStanding::Kind::file)
    out.digest = content_digest(standing.bytes);
  else
    out.bytes = to_base64(standing.bytes);
  return out;
}

// None when the journal or the old bytes kept beside it are damaged.
std::optional<PathStanding> from_journal(const JournalStanding& standing, const fs::path& kept) {
  PathStanding out{.kind = static_cast<PathStanding::Kind>(standing.kind), .mode = standing.mode, .above = standing.above};
  if (out.kind == PathStanding::Kind::file) {
    auto bytes = read_whole_file(kept.c_str(), {.open_flags = O_NOFOLLOW});
    if (!bytes || content_digest(*bytes) != standing.digest) return std::nullopt;
    out.bytes = std::move(*bytes);
    return out;
  }
  auto bytes = from_base64(standing.bytes);
  if (!bytes) return std::nullopt;
  out.bytes = std::move(*bytes);
  return out;
}

JournalShown to_journal(const ShownAtPath& shown) {
  JournalShown out{.known = shown.known, .present = shown.file.has_value()};
  if (shown.file) {
    out.digest = shown.digest ? *shown.digest : content_digest(shown.file->bytes);
    out.mode = shown.file->mode;
  }
  return out;
}

ShownAtPath from_journal(const JournalShown& shown) {
  ShownAtPath out{.known = shown.known};
  if (!shown.present) return out;
  out.file = FileState{"", shown.mode};
  out.digest = shown.digest;
  return out;
}

// What stands at a path, in a few bytes: its kind, mode and the digest of its bytes.
std::string standing_print(const PathStanding& standing) {
  return fmt("{}:{}:{}", static_cast<int>(standing.kind), standing.mode, content_digest(standing.bytes));
}

// The journal's name for the working copy at `root`: its repository's git folder, as its lock
// names it, so that a run in a folder of a repository is found from its top too.
std::string journal_key(const fs::path& root) { return fnv1a64_hex(working_copy_identity(root).string()); }

// ---- what the recovery looks at -----------------------------------------------------------------

// A path as the journal may name it: relative, below the root, without "." or ".." steps.
bool plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.size() > 4096) return false;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  return fs::weakly_canonical(a, ec1) == fs::weakly_canonical(b, ec2) && !ec1 && !ec2;
}

// Whether the journal read under `key` is one this data folder wrote: named by the key of its own
// root, that root a workspace opened here (under the journal's workspace id), its paths and
// folders plain and below it, and no more of them than a preview can hold.
bool journal_is_own(std::string_view key, const PatchRunJournal& journal) {
  if (journal.root.empty() || journal_key(journal.root) != key) return false;
  if (journal.paths.size() > kMaxPatchRunPaths || journal.missing_folders.size() > kMaxPatchRunPaths) return false;
  for (const auto& path : journal.paths)
    if (!plain_relative_path(path.path)) return false;
  for (const auto& folder : journal.missing_folders)
    if (!plain_relative_path(folder)) return false;
  auto workspaces = read_recent_workspaces();
  if (!workspaces) return false;
  return std::any_of(workspaces->begin(), workspaces->end(), [&](const WorkspaceSummary& w) {
    return w.id == journal.workspace_id && same_folder(w.path, journal.root);
  });
}

// The checkout at `root` as the journal keeps it; none outside a repository.
std::optional<JournalCheckout> checkout_at(const fs::path& root) {
  auto head = run_git_read_only(root, "rev-parse", "HEAD");
  auto branch = git_current_branch(root);
  auto index = run_git_read_only(root, "ls-files", "--stage");
  if (!head || !branch || !index) return std::nullopt;
  return JournalCheckout{.branch = *branch, .head = std::string(trim(*head)), .index = content_digest(*index)};
}

std::optional<RunningProcess> git_of(const PatchRunJournal& journal) {
  if (!journal.git) return std::nullopt;
  return RunningProcess{.pid = journal.git->pid, .start = journal.git->start};
}

// ---- records ------------------------------------------------------------------------------------

PatchRunStart start_of(const PatchRunJournal& journal) {
  return PatchRunStart{.root = journal.root,
                       .record_id = journal.record_id,
                       .action_id = journal.action_id,
                       .plan_id = journal.plan_id,
                       .workspace_id = journal.workspace_id,
                       .issue_number = journal.issue_number,
                       .started_at = journal.started_at};
}

AuditEvent interrupted_audit_event(const PatchRunStart& run, std::uint64_t completed_at) {
  ActionQueueItem item;
  item.id = run.action_id;
  item.plan_id = run.plan_id;
  item.workspace_id = run.workspace_id;
  return execution_audit_event(item, AuditEventKind::executionFilePatch,
                               fmt("Applied patch preview for issue #{} with status failed.", run.issue_number),
                               completed_at);
}

ActionExecutionRecord failed_patch_run_record(const PatchRunStart& run, std::string summary, std::string stderr_text,
                                              std::uint64_t completed_at) {
  return ActionExecutionRecord{.id = run.record_id,
                               .action_id = run.action_id,
                               .plan_id = run.plan_id,
                               .workspace_id = run.workspace_id,
                               .mode = ExecutionMode::filePatch,
                               .status = ExecutionStatus::failed,
                               .summary = std::move(summary),
                               .created_at = run.started_at,
                               .completed_at = completed_at,
                               .stderr_text = std::move(stderr_text)};
}

bool record_stored(std::string_view id) {
  auto records = read_execution_records();
  return records && std::any_of(records->begin(), records->end(), [&](const ActionExecutionRecord& r) { return r.id == id; });
}

// Appends whichever of the settled run's record and audit event is not stored yet, then removes
// the journal (and its snapshot, unless the paths left still need it); what fails is left for the
// next time.
void append_settled(std::string_view key, PatchRunJournal journal) {
  if (journal.record) {
    auto records = read_execution_records();
    if (!records) return;
    const bool stored = std::any_of(records->begin(), records->end(),
                                    [&](const ActionExecutionRecord& r) { return r.id == journal.record->id; });
    if (!stored && !append_execution_record(*journal.record)) return;
  }
  if (journal.audit_event) {
    auto events = read_audit_events();
    if (!events) return;
    const bool stored = std::any_of(events->begin(), events->end(),
                                    [&](const AuditEvent& e) { return e.id == journal.audit_event->id; });
    if (!stored && !append_audit_event(*journal.audit_event)) return;
  }
  if (journal.stage == JournalStage::started) {
    // Paths still to put back: the journal stays, its record appended.
    journal.recorded = true;
    journal.record.reset();
    journal.audit_event.reset();
    (void)kJournalFile.write(journal, key);
    return;
  }
  if (kJournalFile.remove(key)) remove_snapshot(key);
}

// A journal that cannot be read: its run is recorded once as failed, where its action can be
// named, and the file stays for the user.
void report_unreadable(std::string_view key, std::string_view text) {
  auto path = journal_path(key);
  auto node = json::parse(text, json::ParseMode::Value);
  if (!path || !node || !node->is_object()) return;
  auto field = [&](std::string_view name) -> std::string {
    const json::Node* found = node->find(name);
    return found && found->kind == json::Kind::String ? found->text : std::string();
  };
  PatchRunStart run{.root = field("root"),
                    .record_id = field("recordId"),
                    .action_id = field("actionId"),
                    .plan_id = field("planId"),
                    .workspace_id = field("workspaceId")};
  if (run.record_id.empty() || run.action_id.empty() || record_stored(run.record_id)) return;
  if (const json::Node* issue = node->find("issueNumber"); issue && issue->kind == json::Kind::UInt)
    run.issue_number = static_cast<std::int32_t>(std::min<std::uint64_t>(issue->uint_value, INT32_MAX));
  if (const json::Node* at = node->find("startedAt"); at && at->kind == json::Kind::UInt) run.started_at = at->uint_value;
  // Told once: the file is kept for the user under a name no later start reads, which the record
  // gives.
  const fs::path kept = path->parent_path() / fmt("unreadable-{}.json", run.record_id);
  if (::rename(path->c_str(), kept.c_str()) != 0) return;
  const std::uint64_t now = unix_timestamp();
  (void)append_execution_record(failed_patch_run_record(
      run,
      fmt("Patch preview for issue #{} was interrupted while it was applied; its journal cannot be read, so "
          "nothing was put back.",
          run.issue_number),
      fmt("{}\nThe run's journal cannot be read; it is left as it is: {}", kPatchRunInterrupted, kept.string()), now));
}

// ---- the recovery -------------------------------------------------------------------------------

// The snapshot and shown results of a journal; none when its kept bytes are damaged.
struct JournalSnapshot {
  PatchSnapshot snapshot;
  std::vector<ShownAtPath> shown;
};
std::optional<JournalSnapshot> snapshot_of(std::string_view key, const PatchRunJournal& journal) {
  auto folder = snapshot_folder(key);
  if (!folder) return std::nullopt;
  JournalSnapshot out;
  for (const auto& path : journal.paths) {
    auto before = from_journal(path.before, *folder / path.path);
    if (!before) return std::nullopt;
    out.snapshot.paths.push_back(path.path);
    out.snapshot.before.push_back(std::move(*before));
    out.shown.push_back(from_journal(path.shown));
  }
  out.snapshot.missing_folders = journal.missing_folders;
  return out;
}

// The files the recovery would write over that may hold work done after the run: each changed
// later than the run's end, or, while that end is not known, every one (none for a journal
// without an end mark). The leading line of the record names them.
std::optional<std::string> later_work(std::string_view key, const PatchRunJournal& journal,
                                      const JournalSnapshot& taken) {
  auto mark = end_mark_path(key);
  const RunEnd end = mark ? read_run_end(*mark) : RunEnd{};
  if (!end.marked) return std::nullopt;
  std::vector<std::string> later;
  for (size_t i = 0; i < taken.snapshot.paths.size(); ++i) {
    const std::string& path = taken.snapshot.paths[i];
    const PathStanding now = path_standing(journal.root, path);
    if (now.kind != PathStanding::Kind::file ||
        judge_rollback_step(taken.snapshot.before[i], taken.shown[i], now, std::nullopt) != RollbackStep::put_back)
      continue;
    if (!end.at || changed_later(fs::path(journal.root) / path, *end.at)) later.push_back(path);
  }
  if (later.empty()) return std::nullopt;
  if (!end.at)
    return fmt("When the run ended is not known, so these files may hold later work: {}", join_texts(later, ", "));
  return fmt("Changed after the run ended: {}", join_texts(later, ", "));
}

// Why the working copy is no longer the one the run left, or none when it still is.
std::optional<std::string> moved_on(std::string_view key, const PatchRunJournal& journal,
                                    const JournalSnapshot& taken) {
  if (journal.checkout && checkout_at(journal.root) != journal.checkout)
    return std::string("The checkout is no longer the one the run left: its branch, HEAD or index changed since.");
  std::vector<std::string> changed;
  for (size_t i = 0; i < journal.paths.size(); ++i) {
    const auto& found = journal.paths[i].found;
    if (found && standing_print(path_standing(journal.root, taken.snapshot.paths[i])) != *found)
      changed.push_back(journal.paths[i].path);
  }
  if (!changed.empty())
    return fmt("Changed since a start found the run and could not put it back: {}", join_texts(changed, ", "));
  return later_work(key, journal, taken);
}

// What stands at each path now, against the snapshot and the review.
std::string standing_lines(const PatchRunJournal& journal, const JournalSnapshot& taken) {
  std::vector<std::string> as_before, as_shown, otherwise;
  for (size_t i = 0; i < taken.snapshot.paths.size(); ++i) {
    const PathStanding now = path_standing(journal.root, taken.snapshot.paths[i]);
    const ShownAtPath& shown = taken.shown[i];
    const bool holds_shown =
        shown.known && (shown.file ? now.kind == PathStanding::Kind::file && content_digest(now.bytes) == shown.digest
                                   : now.kind == PathStanding::Kind::absent);
    (now == taken.snapshot.before[i] ? as_before : holds_shown ? as_shown : otherwise).push_back(taken.snapshot.paths[i]);
  }
  std::vector<std::string> lines;
  auto add = [&](std::string_view lead, const std::vector<std::string>& paths) {
    if (!paths.empty()) lines.push_back(fmt("{}: {}", lead, join_texts(paths, ", ")));
  };
  add("As before the run", as_before);
  add("As the review shows", as_shown);
  add("Neither as before the run nor as the review shows", otherwise);
  return join_texts(lines, "\n");
}

// The run is recorded and its snapshot kept for the user, in a folder of its own, with no file
// of the working copy written.
void leave_for_user(std::string_view key, PatchRunJournal journal, const JournalSnapshot& taken,
                    std::string_view reason) {
  auto folder = snapshot_folder(key);
  if (!folder) return;
  const fs::path kept = folder->parent_path() / fmt("kept-{}", journal.record_id);
  std::error_code ec;
  if (!fs::exists(kept, ec)) fs::rename(*folder, kept, ec);
  if (ec) return;
  const PatchRunStart run = start_of(journal);
  const std::uint64_t now = unix_timestamp();
  std::string told = fmt("{}\n{}\n{}\nThe files as they were before the run are kept in {}", kPatchRunInterrupted,
                         reason, standing_lines(journal, taken), kept.string());
  journal.stage = JournalStage::settled;
  journal.paths.clear();
  journal.missing_folders.clear();
  journal.record = failed_patch_run_record(
      run,
      fmt("Patch preview for issue #{} was interrupted while it was applied; the working copy changed since, so "
          "nothing was put back.",
          run.issue_number),
      std::move(told), now);
  journal.audit_event = interrupted_audit_event(run, now);
  (void)kJournalFile.write(journal, key);
  append_settled(key, std::move(journal));
}

// Under the working copy's lock.
void recover_at(std::string_view key) {
  auto file = journal_path(key);
  if (!file) return;
  auto text = read_state_text(*file, state_files::patch_run_journal.label);
  if (!text || !*text) return;
  auto parsed = parse_state<PatchRunJournal>(**text, state_files::patch_run_journal.label,
                                             state_files::patch_run_journal.reading);
  if (!parsed) return report_unreadable(key, **text);
  PatchRunJournal journal = std::move(*parsed);
  if (!journal_is_own(key, journal)) return;  // not written here: nothing is done after it
  if (journal.stage == JournalStage::settled) return append_settled(key, std::move(journal));
  struct stat st {};
  if (::stat(journal.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;  // away: kept for a later try
  // A git of the run may still write: kept for a later try.
  if (run_git_may_write(git_of(journal), journal.root)) return;
  auto taken = snapshot_of(key, journal);
  if (!taken) return report_unreadable(key, **text);
  if (!journal.recorded) {
    if (auto why = moved_on(key, journal, *taken)) return leave_for_user(key, std::move(journal), *taken, *why);
  }
  const RollbackOutcome outcome = roll_back(journal.root, taken->snapshot, taken->shown, {});
  const PatchRunStart run = start_of(journal);
  const std::vector<std::string> still = outcome.failed;
  if (!journal.recorded) {
    const std::uint64_t now = unix_timestamp();
    journal.record = interrupted_patch_run_record(run, outcome, now);
    if (!still.empty())
      journal.record->stderr_text = journal.record->stderr_text.value_or("") + fmt("\nHeld for a later try: {} (the files as they were before the run are "
                                         "kept in {})",
                                         join_texts(still, ", "), snapshot_folder(key)->string());
    journal.audit_event = interrupted_audit_event(run, now);
  }
  if (still.empty()) {
    journal.stage = JournalStage::settled;
    journal.paths.clear();
    journal.missing_folders.clear();
  } else {
    std::erase_if(journal.paths, [&](const JournalPath& p) {
      return std::find(still.begin(), still.end(), p.path) == still.end();
    });
    std::erase_if(journal.missing_folders, [&](const std::string& f) {
      return std::find(still.begin(), still.end(), f + "/") == still.end();
    });
  }
  // Kept, so that the files are not judged again; should that fail, the record is appended all
  // the same.
  (void)kJournalFile.write(journal, key);
  append_settled(key, std::move(journal));
}

// A start that cannot put a run back now notes what stands at each of its paths, so that the
// recovery that comes later writes nothing that changed meanwhile.
void note_found(std::string_view key) {
  auto held = kJournalFile.lock(key);
  if (!held) return;
  auto journal = kJournalFile.read(*held);
  if (!journal || journal->stage != JournalStage::started || journal->recorded || !journal_is_own(key, *journal))
    return;
  for (auto& path : journal->paths)
    if (!path.found) path.found = standing_print(path_standing(journal->root, path.path));
  (void)kJournalFile.write(*held, *journal);
}

}  // namespace

std::expected<void, std::string> begin_patch_run(const PatchRunStart& run, const PatchSnapshot& snapshot,
                                                 const std::vector<ShownAtPath>& shown) {
  if (snapshot.paths.size() > kMaxPatchRunPaths)
    return std::unexpected(fmt("failed to write patch run journal: a patch run writes at most {} paths",
                               kMaxPatchRunPaths));
  PatchRunJournal journal{.stage = JournalStage::started,
                          .root = run.root.string(),
                          .record_id = run.record_id,
                          .action_id = run.action_id,
                          .plan_id = run.plan_id,
                          .workspace_id = run.workspace_id,
                          .issue_number = run.issue_number,
                          .started_at = run.started_at,
                          .checkout = checkout_at(run.root),
                          .paths = {},
                          .missing_folders = snapshot.missing_folders,
                          .recorded = false,
                          .record = std::nullopt,
                          .audit_event = std::nullopt};
  const std::string key = journal_key(run.root);
  auto folder = snapshot_folder(key);
  auto file = journal_path(key);
  if (!folder || !file) return std::unexpected(std::string("failed to write patch run journal: no data directory"));
  // An earlier run's journal is never written over: what it holds may not be given back yet.
  if (struct stat st {}; ::lstat(file->c_str(), &st) == 0)
    return std::unexpected(fmt("failed to write patch run journal: an earlier patch run in this working copy is not "
                               "settled yet: {}",
                               file->string()));
  remove_snapshot(key);
  if (!make_end_mark(*end_mark_path(key)))
    return std::unexpected(std::string("failed to write patch run journal: its end mark could not be made"));
  for (size_t i = 0; i < snapshot.paths.size(); ++i) {
    const PathStanding& before = snapshot.before[i];
    if (before.kind == PathStanding::Kind::file && !write_flushed(*folder / snapshot.paths[i], before.bytes)) {
      remove_snapshot(key);
      return std::unexpected(fmt("failed to write patch run journal: {} could not be kept", snapshot.paths[i]));
    }
    journal.paths.push_back(JournalPath{.path = snapshot.paths[i],
                                        .before = to_journal(before),
                                        .shown = i < shown.size() ? to_journal(shown[i]) : JournalShown{},
                                        .found = std::nullopt});
  }
  if (auto written = kJournalFile.write(journal, key); !written) {
    remove_snapshot(key);
    return written;
  }
  flush_folder(folder->parent_path());
  return {};
}

std::expected<void, std::string> finish_patch_run(const fs::path& root, const ActionExecutionRecord& record,
                                                  const AuditEvent& event, const std::vector<std::string>& still_held) {
  const std::string key = journal_key(root);
  auto found = kJournalFile.read_if_present(key);
  if (found && *found) {
    PatchRunJournal journal = std::move(**found);
    if (still_held.empty()) {
      journal.stage = JournalStage::settled;
      journal.paths.clear();  // the working copy needs nothing more
      journal.missing_folders.clear();
    } else {
      std::erase_if(journal.paths, [&](const JournalPath& p) {
        return std::find(still_held.begin(), still_held.end(), p.path) == still_held.end();
      });
      std::erase_if(journal.missing_folders, [&](const std::string& f) {
        return std::find(still_held.begin(), still_held.end(), f + "/") == still_held.end();
      });
    }
    journal.record = record;
    journal.audit_event = event;
    if (auto kept = kJournalFile.write(journal, key); !kept) {
      // A started journal left behind would undo a settled run: without it, the record is only
      // not kept against a kill in the next moments.
      if (still_held.empty() && !kJournalFile.remove(key)) return kept;
    }
  }
  BV_TRY(append_execution_record(record));
  BV_TRY(append_audit_event(event));
  if (still_held.empty()) {
    if (kJournalFile.remove(key)) remove_snapshot(key);
  } else if (found && *found) {
    auto journal = kJournalFile.read_if_present(key);
    if (journal && *journal) {
      (*journal)->recorded = true;
      (*journal)->record.reset();
      (*journal)->audit_event.reset();
      (void)kJournalFile.write(**journal, key);
    }
  }
  return {};
}

std::expected<void, std::string> PatchRunEndMark::hold(const fs::path& root) {
  let_go();
  auto path = end_mark_path(journal_key(root));
  if (!path) return std::unexpected(std::string("failed to write patch run journal: no data directory"));
  fd_ = ::open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0)
    return std::unexpected(fmt("failed to write patch run journal: its end mark cannot be opened: {}",
                               std::generic_category().message(errno)));
  held_ = GroupHeldDescriptor(fd_);
  return {};
}

void PatchRunEndMark::let_go() {
  if (fd_ < 0) return;
  held_ = GroupHeldDescriptor();
  set_end_mark_now(fd_);
  ::close(fd_);
  fd_ = -1;
}

void note_patch_run_git(const fs::path& root, int pid) {
  auto process = running_process(pid);
  if (!process) return;
  auto held = kJournalFile.lock(journal_key(root));
  if (!held) return;
  auto journal = kJournalFile.read(*held);
  if (!journal || journal->stage != JournalStage::started || journal->recorded) return;
  journal->git = JournalGit{.pid = process->pid, .start = process->start};
  (void)kJournalFile.write(*held, *journal);
}

void drop_patch_run(const fs::path& root) {
  const std::string key = journal_key(root);
  if (kJournalFile.remove(key)) remove_snapshot(key);
}

std::string patch_run_snapshot_folder(const fs::path& root) {
  auto folder = snapshot_folder(journal_key(root));
  return folder ? folder->string() : std::string();
}

ActionExecutionRecord interrupted_patch_run_record(const PatchRunStart& run, const RollbackOutcome& outcome,
                                                   std::uint64_t completed_at) {
  std::string summary =
      outcome.whole()
          ? fmt("Patch preview for issue #{} was interrupted while it was applied; it was rolled back, and its files "
                "are as they were before the run.",
                run.issue_number)
          : fmt("Patch preview for issue #{} was interrupted while it was applied and is left partly applied; not put "
                "back: {}.",
                run.issue_number, join_texts(outcome.left(), ", "));
  std::string stderr_text(kPatchRunInterrupted);
  if (std::string lines = rollback_lines(outcome); !lines.empty()) stderr_text += "\n" + lines;
  return failed_patch_run_record(run, std::move(summary), std::move(stderr_text), completed_at);
}

std::expected<void, std::string> recover_patch_run(const fs::path& root) {
  const std::string key = journal_key(root);
  recover_at(key);
  auto left = kJournalFile.read_if_present(key);
  if (!left || !*left || !journal_is_own(key, **left)) return {};
  return std::unexpected(fmt("A patch run in this working copy that was cut off is not put back yet; its files as "
                             "they were before the run are kept in {}. Brimvale tries again before the next action "
                             "there.",
                             snapshot_folder(key) ? snapshot_folder(key)->string() : std::string()));
}

void recover_patch_runs(std::stop_token stop, std::chrono::milliseconds lock_wait) {
  auto folder = app_data_path(state_files::patch_run_journal.family_folder());
  if (!folder) return;
  std::vector<std::string> keys;
  if (DIR* dir = ::opendir(folder->c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name.starts_with("run-") && name.ends_with(".json")) keys.emplace_back(name.substr(4, name.size() - 4 - 5));
    }
    ::closedir(dir);
  }
  for (const auto& key : keys) {
    auto found = kJournalFile.read_if_present(key);
    std::string root;
    if (found && *found) {
      if (!journal_is_own(key, **found)) continue;
      root = (*found)->root;
    } else if (!found) {
      // Unreadable: told once, under no lock (nothing of the working copy is written).
      if (auto file = journal_path(key)) {
        auto text = read_state_text(*file, state_files::patch_run_journal.label);
        if (text && *text) report_unreadable(key, **text);
      }
      continue;
    } else {
      continue;
    }
    // The run's groups hold the lock until they have ended: waited for, up to `lock_wait`.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto held = WorkingCopyLock::try_hold(root);
    while (!held && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      held = WorkingCopyLock::try_hold(root);
    }
    if (!held) {
      note_found(key);
      continue;
    }
    recover_at(key);
  }
}

}  // namespace bv
