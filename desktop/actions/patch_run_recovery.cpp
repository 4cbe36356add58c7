// The recovery of a cut-off patch run from its journal (desktop/actions/patch_run_journal.hpp):
// what stands at the run's paths is judged against its snapshot and the review, the files are put
// back or kept for the user, and the run is recorded once.
#include "desktop/actions/patch_run_journal.hpp"

#include <dirent.h>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include <climits>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <thread>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "desktop/actions/patch_run_git.hpp"
#include "desktop/actions/patch_run_journal_file.hpp"
#include "desktop/actions/patch_run_judge.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

namespace fs = std::filesystem;
using namespace run_journal;

namespace {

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
    mark_recorded(journal);
    (void)kJournalFile.write(journal, key);
    return;
  }
  if (kJournalFile.remove(key)) remove_snapshot(key);
}

// ---- what is kept for the user ------------------------------------------------------------------

// A name in the journals' folder that nothing stands at: "{stem}", else "{stem}-2", "{stem}-3"…
std::optional<fs::path> free_name(const fs::path& folder, std::string_view stem) {
  for (int n = 1; n < 1000; ++n) {
    const fs::path candidate = folder / (n == 1 ? std::string(stem) : fmt("{}-{}", stem, n));
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

// Makes a folder of its own in the journals' folder, named after `stem`; never one that stands.
std::optional<fs::path> make_kept_folder(std::string_view stem) {
  auto folder = journals_folder();
  if (!folder) return std::nullopt;
  for (int tries = 0; tries < 3; ++tries) {
    auto kept = free_name(*folder, stem);
    if (!kept) return std::nullopt;
    if (::mkdir(kept->c_str(), 0700) == 0) return kept;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Moves `from` (in the journals' folder) to `to`, never over anything that stands there.
bool move_into(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The note of a run left for the user: the words that refuse every execution in its working copy
// until the folder it names is gone. One is kept in the journals' folder ("left-{key}.json"), and
// one in the working copy's git folder (".brimvale-patch-run-left.json", beside its lock), so
// that a data folder of another window is refused too.
struct LeftForUser {
  std::string summary;
  std::string kept;

  static constexpr std::string_view record_name = "PatchRunLeftForUser";
  static constexpr auto fields() {
    using T = LeftForUser;
    return std::tuple{req("summary", &T::summary), req("kept", &T::kept)};
  }
};
constexpr std::string_view kLeftNoteLabel = "patch run note";

std::optional<fs::path> data_note_path(std::string_view key) {
  auto folder = journals_folder();
  if (!folder) return std::nullopt;
  return *folder / fmt("left-{}.json", key);
}

std::optional<fs::path> repository_note_path(const fs::path& root) {
  const fs::path identity = working_copy_identity(root);
  std::error_code ec;
  if (identity == fs::weakly_canonical(root, ec)) return std::nullopt;  // no git folder
  return identity / ".brimvale-patch-run-left.json";
}

void leave_note(std::string_view key, const std::optional<fs::path>& root, std::string summary, const fs::path& kept) {
  const LeftForUser note{.summary = std::move(summary), .kept = kept.string()};
  if (auto path = data_note_path(key)) (void)write_state(*path, kLeftNoteLabel, note);
  if (root)
    if (auto path = repository_note_path(*root)) (void)write_state(*path, kLeftNoteLabel, note);
}

// The refusal while a run in the working copy at `root` is left for the user; a note whose folder
// the user deleted goes.
std::optional<std::string> left_for_user_refusal(std::string_view key, const fs::path& root) {
  for (const auto& path : {data_note_path(key), repository_note_path(root)}) {
    if (!path) continue;
    auto note = read_state<LeftForUser>(*path, kLeftNoteLabel, LeftForUser{});
    if (!note || note->kept.empty()) continue;
    struct stat st {};
    if (::lstat(note->kept.c_str(), &st) != 0 && errno == ENOENT) {
      (void)::unlink(path->c_str());
      continue;
    }
    return fmt("A patch run in this working copy was cut off and is left for you: {} The files as they were before "
               "the run are kept in {}. Once the working copy is as you want it, delete that folder; until then no "
               "action runs in this working copy.",
               note->summary, note->kept);
  }
  return std::nullopt;
}

// ---- a journal set aside -----------------------------------------------------------------------

// The run a journal's fields name, when they name one as the application makes them.
std::optional<PatchRunStart> named_run(const std::optional<PatchRunJournal>& journal, std::string_view text) {
  PatchRunStart run;
  if (journal) {
    run = start_of(*journal);
  } else {
    auto node = json::parse(text, json::ParseMode::Value);
    if (!node || !node->is_object()) return std::nullopt;
    auto field = [&](std::string_view name) -> std::string {
      const json::Node* found = node->find(name);
      return found && found->kind == json::Kind::String ? found->text : std::string();
    };
    run = PatchRunStart{.record_id = field("recordId"),
                        .action_id = field("actionId"),
                        .plan_id = field("planId"),
                        .workspace_id = field("workspaceId")};
    if (const json::Node* issue = node->find("issueNumber"); issue && issue->kind == json::Kind::UInt)
      run.issue_number = static_cast<std::int32_t>(std::min<std::uint64_t>(issue->uint_value, INT32_MAX));
    if (const json::Node* at = node->find("startedAt"); at && at->kind == json::Kind::UInt) run.started_at = at->uint_value;
  }
  // Named only for a workspace opened here: a journal planted for another is told by an event.
  auto workspaces = read_recent_workspaces();
  if (!workspaces || std::none_of(workspaces->begin(), workspaces->end(),
                                  [&](const WorkspaceSummary& w) { return w.id == run.workspace_id; }))
    return std::nullopt;
  if (!plain_record_id(run.record_id) || !plain_id(run.action_id) ||
      (!run.plan_id.empty() && !plain_id(run.plan_id)) || (!run.workspace_id.empty() && !plain_id(run.workspace_id)))
    return std::nullopt;
  return run;
}

// A journal that cannot be read or followed: it and its kept bytes are moved, as they are, to a
// folder of their own named after its key, and it is told once: by a failed record of its run
// where its action can be named, else by an audit event. Nothing of the working copy is written;
// every execution there is refused until the user deletes that folder.
void set_aside(std::string_view key, const std::optional<PatchRunJournal>& journal, std::string_view text,
               std::string_view why, const std::optional<fs::path>& root) {
  auto file = journal_path(key);
  auto snapshot = snapshot_folder(key);
  if (!file || !snapshot) return;
  auto kept = make_kept_folder(fmt("unreadable-{}", key));
  if (!kept) return;
  const fs::path journal_kept = *kept / "journal.json";
  if (!move_into(*file, journal_kept)) {
    (void)::rmdir(kept->c_str());
    return;
  }
  const bool bytes_kept = move_into(*snapshot, *kept / "before");
  if (auto mark = end_mark_path(key)) (void)::unlink(mark->c_str());
  flush_folder(kept->parent_path());
  const std::string bytes_line =
      bytes_kept ? fmt("\nThe files as they were before the run are kept in {}", (*kept / "before").string()) : "";
  const std::uint64_t now = unix_timestamp();
  std::string summary;
  auto run = named_run(journal, text);
  if (run && !record_stored(run->record_id)) {
    ActionExecutionRecord record = failed_patch_run_record(
        *run,
        fmt("Patch preview for issue #{} was interrupted while it was applied; its journal cannot be read, so "
            "nothing was put back.",
            run->issue_number),
        fmt("{}\nThe run's journal cannot be read ({}); it is left as it is: {}{}", kPatchRunInterrupted, why,
            journal_kept.string(), bytes_line),
        now);
    record.interrupted = RunInterruption::journalUnreadable;
    summary = record.summary;
    if (append_execution_record(record)) (void)append_audit_event(interrupted_audit_event(*run, now));
  } else {
    summary = fmt("A patch run journal cannot be followed ({}), so nothing was put back.", why);
    (void)append_audit_event(AuditEvent{.id = audit_event_id("patch-run", key),
                                        .kind = AuditEventKind::executionFilePatch,
                                        .message = fmt("{} It is left as it is: {}{}", summary, journal_kept.string(),
                                                       bytes_line),
                                        .created_at = now});
  }
  leave_note(key, root, std::move(summary), *kept);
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

// An audit event of the run's action that tells what became of the files a recorded run held for
// a later try (its record stays as it was written).
AuditEvent held_files_event(const PatchRunStart& run, std::string message, std::uint64_t now) {
  ActionQueueItem item;
  item.id = run.action_id;
  item.plan_id = run.plan_id;
  item.workspace_id = run.workspace_id;
  return execution_audit_event(item, AuditEventKind::executionFilePatch, std::move(message), now);
}

// The folder the files as they were before the run go to once it is left for the user: its
// snapshot folder, moved, or a new empty one where the run kept no file (it only made files).
std::optional<fs::path> keep_for_user(std::string_view key, const PatchRunJournal& journal) {
  auto folder = snapshot_folder(key);
  if (!folder) return std::nullopt;
  auto kept = make_kept_folder(fmt("kept-{}", journal.record_id));
  if (!kept) return std::nullopt;
  struct stat st {};
  if (::lstat(folder->c_str(), &st) == 0) {
    (void)::rmdir(kept->c_str());
    if (!move_into(*folder, *kept)) return std::nullopt;
  }
  flush_folder(kept->parent_path());
  return kept;
}

// The run is recorded and its snapshot kept for the user, in a folder of its own, with no file
// of the working copy written. A run recorded already (when its files were held for a later try)
// keeps its record as it is: an audit event tells what became of the files it held.
void leave_for_user(std::string_view key, PatchRunJournal journal, const JournalSnapshot& taken,
                    std::string_view reason, std::string_view because) {
  auto kept = keep_for_user(key, journal);
  if (!kept) return;
  const PatchRunStart run = start_of(journal);
  const std::uint64_t now = unix_timestamp();
  const std::string what = fmt("{}\n{}\nThe files as they were before the run are kept in {}", reason,
                               standing_lines(journal, taken), kept->string());
  const bool recorded = journal.recorded;
  keep_held(journal, {});
  std::string summary;
  if (recorded) {
    summary = fmt("The files of patch preview for issue #{} held for a later try were not put back: {}.",
                  run.issue_number, because);
    journal.audit_event = held_files_event(run, fmt("{}\n{}", summary, what), now);
  } else {
    journal.record = failed_patch_run_record(
        run,
        fmt("Patch preview for issue #{} was interrupted while it was applied; {}, so nothing was put back.",
            run.issue_number, because),
        fmt("{}\n{}", kPatchRunInterrupted, what), now);
    journal.record->interrupted = RunInterruption::leftForYou;
    journal.audit_event = interrupted_audit_event(run, now);
    summary = journal.record->summary;
  }
  leave_note(key, fs::path(journal.root), std::move(summary), *kept);
  (void)kJournalFile.write(journal, key);
  append_settled(key, std::move(journal));
}

// What `.brimvale-aside-{pid}` and `.brimvale-restore-{pid}` a recovery killed while it put a path
// back left beside the paths of the run: a file moved aside goes back where nothing stands, and
// is otherwise kept for the user with the snapshot; a restore's copy goes (the snapshot holds it).
// What it moves counts as the run's, as a failed try's writes do: the run's end is moved past it.
void tidy_leftovers(std::string_view key, const PatchRunJournal& journal) {
  bool tidied = false;
  std::set<fs::path> folders;
  for (const auto& path : journal.paths) folders.insert((fs::path(journal.root) / path.path).parent_path());
  for (const auto& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.starts_with(".brimvale-aside-") || name.starts_with(".brimvale-restore-")) names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
      tidied = true;
      const fs::path leftover = folder / name;
      if (name.starts_with(".brimvale-restore-")) {
        (void)::unlink(leftover.c_str());
        continue;
      }
      // Moved aside for a path of this folder: back to the one that is missing, else kept.
      bool back = false;
      for (const auto& path : journal.paths) {
        const fs::path full = fs::path(journal.root) / path.path;
        if (full.parent_path() != folder || path_standing(journal.root, path.path).kind != PathStanding::Kind::absent)
          continue;
        back = move_into(leftover, full);
        if (back) break;
      }
      if (back) continue;
      auto snapshot = snapshot_folder(key);
      if (!snapshot) continue;
      auto bytes = read_whole_file(leftover.c_str(), {.open_flags = O_NOFOLLOW});
      if (bytes && write_flushed(*snapshot / ".aside" / fmt("{}-{}", fnv1a64_hex(folder.string()), name), *bytes))
        (void)::unlink(leftover.c_str());
    }
  }
  if (tidied)
    if (auto mark = end_mark_path(key)) renew_end_mark(*mark);
}

// Everything the judge looks at, gathered once; with the journal and its snapshot the acting uses.
struct Found {
  RunFacts facts;
  std::optional<PatchRunJournal> journal;
  std::optional<JournalSnapshot> taken;
  std::string text;
};

Found gather(std::string_view key, bool lock_free) {
  Found out;
  auto file = journal_path(key);
  struct stat st {};
  if (!file || ::lstat(file->c_str(), &st) != 0) return out;
  RunFacts& facts = out.facts;
  facts.reading = JournalReading::unreadable;
  if (!S_ISREG(st.st_mode)) {
    facts.not_followed_why = "it is no regular file";
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxJournalBytes) {
    facts.not_followed_why = fmt("it takes more than {} bytes", kMaxJournalBytes);
    return out;
  }
  auto text = read_state_text(*file, state_files::patch_run_journal.label);
  if (!text || !*text) {
    facts.not_followed_why = "it cannot be read";
    return out;
  }
  out.text = std::move(**text);
  size_t named = 0;
  for (size_t at = out.text.find("\"path\""); at != std::string::npos; at = out.text.find("\"path\"", at + 6)) ++named;
  if (named > kMaxPatchRunPaths) {
    facts.not_followed_why = fmt("it names more than {} paths", kMaxPatchRunPaths);
    return out;
  }
  auto parsed = parse_state<PatchRunJournal>(out.text, state_files::patch_run_journal.label,
                                             state_files::patch_run_journal.reading);
  if (!parsed) {
    facts.not_followed_why = "it is cut short or is no journal";
    return out;
  }
  out.journal = std::move(*parsed);
  const PatchRunJournal& journal = *out.journal;
  if (auto why = journal_unfollowed(key, journal)) {
    facts.reading = JournalReading::not_followed;
    facts.not_followed_why = *why;
    return out;
  }
  facts.reading = journal.stage == JournalStage::settled ? JournalReading::settled : JournalReading::started;
  facts.recorded = journal.recorded;
  if (facts.reading == JournalReading::settled) return out;
  struct stat root {};
  facts.root_present = ::stat(journal.root.c_str(), &root) == 0 && S_ISDIR(root.st_mode);
  if (!facts.root_present) return out;
  facts.git_running = run_git_may_write(git_of(journal), journal.root);
  facts.lock_free = lock_free;
  if (facts.git_running || !facts.lock_free) return out;
  tidy_leftovers(key, journal);
  out.taken = snapshot_of(key, journal);
  facts.kept_bytes_whole = out.taken.has_value();
  if (!out.taken) return out;
  facts.checkout_same = !journal.checkout || checkout_at(journal.root) == journal.checkout;
  if (!facts.checkout_same) return out;
  auto mark = end_mark_path(key);
  const RunEnd end = mark ? read_run_end(*mark) : RunEnd{};
  for (size_t i = 0; i < journal.paths.size(); ++i) {
    RunPathFacts path{.path = journal.paths[i].path,
                      .before = out.taken->snapshot.before[i],
                      .shown = out.taken->shown[i],
                      .now = path_standing(journal.root, journal.paths[i].path)};
    const auto& noted = journal.paths[i].found;
    path.changed_since_noted = noted && standing_print(path.now) != *noted;
    const fs::path full = fs::path(journal.root) / path.path;
    if (!end.marked)
      path.touched = TouchedAfterEnd::no;  // a journal of a run before runs had an end mark
    else if (end.at || end.bound)
      path.touched = touched_later(journal.root, full, end.at ? *end.at : *end.bound) ? TouchedAfterEnd::yes
                                                                                      : TouchedAfterEnd::no;
    else
      path.touched = TouchedAfterEnd::unknown;
    facts.paths.push_back(std::move(path));
  }
  return out;
}

// Puts back the paths the judge chose and records the run: rolled back when every path then
// stands as before; left for the user when the judge left some (their snapshot kept); held for a
// later try, its journal kept, when a path could not be written back.
void put_back_run(std::string_view key, PatchRunJournal journal, const JournalSnapshot& taken, const RunDecision& decision) {
  PatchSnapshot chosen{.missing_folders = journal.missing_folders};
  std::vector<ShownAtPath> shown;
  std::vector<std::string> later;
  RollbackOutcome judged;  // the paths the judge left
  for (size_t i = 0; i < decision.paths.size(); ++i) {
    const std::string& path = taken.snapshot.paths[i];
    switch (decision.paths[i]) {
      case PathVerdict::as_before:
        break;
      case PathVerdict::put_back:
        chosen.paths.push_back(path);
        chosen.before.push_back(taken.snapshot.before[i]);
        shown.push_back(taken.shown[i]);
        break;
      case PathVerdict::changed_by_other:
        judged.changed_by_other.push_back(path);
        break;
      case PathVerdict::not_restorable:
        judged.not_restorable.push_back(path);
        break;
      case PathVerdict::later_work:
        later.push_back(path);
        break;
    }
  }
  RollbackOutcome outcome = roll_back(journal.root, chosen, shown, {});
  for (auto list : {&RollbackOutcome::changed_by_other, &RollbackOutcome::not_restorable})
    (outcome.*list).insert((outcome.*list).end(), (judged.*list).begin(), (judged.*list).end());
  const PatchRunStart run = start_of(journal);
  const std::vector<std::string> still = outcome.failed;
  if (!still.empty()) {
    // What this try wrote before it failed counts as the run's; a change after it does not.
    if (auto mark = end_mark_path(key)) renew_end_mark(*mark);
  }
  const std::uint64_t now = unix_timestamp();
  if (!journal.recorded) {
    journal.record = interrupted_patch_run_record(run, outcome, now);
    journal.record->interrupted = outcome.whole() ? RunInterruption::rolledBack : RunInterruption::partlyApplied;
    if (!still.empty()) {
      journal.record->stderr_text =
          journal.record->stderr_text.value_or("") +
          fmt("\nHeld for a later try: {} (the files as they were before the run are kept in {})",
              join_texts(still, ", "), snapshot_folder(key)->string());
    } else if (!later.empty()) {
      // Left for the user: what may hold later work is named, and the files as they were before
      // the run are kept. (A path another program wrote while git ran holds that program's bytes,
      // as after any save: it is named, and nothing more is kept for it.)
      if (auto kept = keep_for_user(key, journal)) {
        journal.record->interrupted = RunInterruption::leftForYou;
        std::vector<std::string> left = outcome.left();
        left.insert(left.end(), later.begin(), later.end());
        journal.record->summary = fmt("Patch preview for issue #{} was interrupted while it was applied and is left "
                                      "partly applied; not put back: {}.",
                                      run.issue_number, join_texts(left, ", "));
        std::string err(kPatchRunInterrupted);
        if (!decision.why.empty()) err += "\n" + decision.why;
        if (std::string lines = rollback_lines(outcome); !lines.empty()) err += "\n" + lines;
        journal.record->stderr_text = fmt("{}\nThe files as they were before the run are kept in {}", err, kept->string());
        leave_note(key, fs::path(journal.root), journal.record->summary, *kept);
      }
    }
    journal.audit_event = interrupted_audit_event(run, now);
  } else if (!outcome.put_back.empty()) {
    // A try again that put held files back says so, and what became of the others: the record
    // written when they were held says only that they would be tried again.
    RollbackOutcome others = outcome;
    others.put_back.clear();
    others.failed.clear();  // named below as still held
    std::string message = fmt("The files of patch preview for issue #{} held for a later try were put back as they "
                              "were before the run: {}",
                              run.issue_number, join_texts(outcome.put_back, ", "));
    if (std::string lines = rollback_lines(others); !lines.empty()) message += "\n" + lines;
    if (!still.empty()) message += fmt("\nStill held for a later try: {}", join_texts(still, ", "));
    journal.audit_event = held_files_event(run, std::move(message), now);
  }
  keep_held(journal, still);
  note_held(journal);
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

// A run that waits for a named reason (its working copy away, its git still running) is told
// once for that reason, by an audit event of its action.
void tell_waiting(std::string_view key, std::string_view why) {
  auto held = kJournalFile.lock(key);
  if (!held) return;
  auto journal = kJournalFile.read(*held);
  if (!journal || journal->stage != JournalStage::started || journal->waiting_told == why) return;
  journal->waiting_told = std::string(why);
  if (!kJournalFile.write(*held, *journal)) return;
  const PatchRunStart run = start_of(*journal);
  (void)append_audit_event(held_files_event(
      run,
      fmt("Patch preview for issue #{} was interrupted while it was applied and is not put back yet: {} Brimvale "
          "tries again at the next start and before the next action there.",
          run.issue_number, why),
      unix_timestamp()));
}

// Gathers, judges and acts on the journal under `key`. `root`, where the caller knows it, is the
// working copy an execution is about to run in (under its lock).
RunDecision recover_at(std::string_view key, bool lock_free, const std::optional<fs::path>& root = std::nullopt) {
  Found found = gather(key, lock_free);
  const RunDecision decision = judge_patch_run(found.facts);
  switch (decision.verdict) {
    case RunVerdict::nothing:
      break;
    case RunVerdict::wait_away:
    case RunVerdict::wait_git:
      tell_waiting(key, decision.why);
      break;
    case RunVerdict::wait_busy:
      note_found(key);
      break;
    case RunVerdict::append_settled:
      append_settled(key, std::move(*found.journal));
      break;
    case RunVerdict::set_aside: {
      std::optional<fs::path> working_copy = root;
      if (!working_copy && found.journal && found.facts.reading == JournalReading::started) working_copy = found.journal->root;
      set_aside(key, found.journal, found.text, decision.why, working_copy);
      break;
    }
    case RunVerdict::leave_for_user:
      leave_for_user(key, std::move(*found.journal), *found.taken, decision.why, decision.because);
      break;
    case RunVerdict::put_back:
      put_back_run(key, std::move(*found.journal), *found.taken, decision);
      break;
  }
  return decision;
}

}  // namespace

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
  const RunDecision decision = recover_at(key, true, root);
  if (auto refusal = left_for_user_refusal(key, root)) return std::unexpected(std::move(*refusal));
  auto left = kJournalFile.read_if_present(key);
  if (!left || !*left || !journal_is_own(key, **left)) return {};
  const std::string why = decision.verdict == RunVerdict::wait_git ? "its git still runs"
                          : (*left)->recorded                     ? "a file of it could not be written back"
                                                                  : "it cannot be put back now";
  auto folder = snapshot_folder(key);
  struct stat st {};
  if (folder && ::lstat(folder->c_str(), &st) == 0)
    return std::unexpected(fmt("A patch run in this working copy that was cut off is not put back yet ({}); its files "
                               "as they were before the run are kept in {}. Brimvale tries again before the next "
                               "action there.",
                               why, folder->string()));
  return std::unexpected(fmt("A patch run in this working copy that was cut off is not put back yet ({}). Brimvale "
                             "tries again before the next action there.",
                             why));
}

void recover_patch_runs(std::stop_token stop, std::chrono::milliseconds lock_wait) {
  auto folder = journals_folder();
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
    // One that cannot be followed is set aside, under no lock: nothing of a working copy is written.
    auto file = journal_path(key);
    struct stat st {};
    if (!file || ::lstat(file->c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxJournalBytes) {
      recover_at(key, true);
      continue;
    }
    auto found = kJournalFile.read_if_present(key);
    if (found && !*found) continue;
    if (!found || !journal_is_own(key, **found)) {
      recover_at(key, true);
      continue;
    }
    const std::string root = (*found)->root;
    // The run's groups hold the lock until they have ended: waited for, up to `lock_wait`.
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    auto held = WorkingCopyLock::try_hold(root);
    while (!held && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      held = WorkingCopyLock::try_hold(root);
    }
    recover_at(key, held.has_value());
  }
}

}  // namespace bv
