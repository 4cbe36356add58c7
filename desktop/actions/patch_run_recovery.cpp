// The recovery of a cut-off patch run from its journal (desktop/actions/patch_run_journal.hpp):
// what stands at the run's paths is judged against its snapshot and the review, the files are put
// back or kept for the user, and the run is recorded once.
#include "desktop/actions/patch_run_journal.hpp"

#include <dirent.h>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

#include <climits>
#include <thread>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "desktop/actions/patch_run_git.hpp"
#include "desktop/actions/patch_run_journal_file.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"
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
// without an end mark); and those `changed` names (by the journal's paths), whatever stands there.
// The leading line of the record names them.
std::optional<std::string> later_work(std::string_view key, const PatchRunJournal& journal,
                                      const JournalSnapshot& taken, const std::vector<bool>& changed) {
  auto mark = end_mark_path(key);
  const RunEnd end = mark ? read_run_end(*mark) : RunEnd{};
  std::vector<std::string> later;
  for (size_t i = 0; i < taken.snapshot.paths.size(); ++i) {
    const std::string& path = taken.snapshot.paths[i];
    if (i < changed.size() && changed[i]) {
      later.push_back(path);
      continue;
    }
    if (!end.marked) continue;
    const PathStanding now = path_standing(journal.root, path);
    if (now.kind != PathStanding::Kind::file ||
        judge_rollback_step(taken.snapshot.before[i], taken.shown[i], now, std::nullopt) != RollbackStep::put_back)
      continue;
    if (!end.at || changed_later(fs::path(journal.root) / path, *end.at)) later.push_back(path);
  }
  if (later.empty()) return std::nullopt;
  if (end.marked && !end.at)
    return fmt("When the run ended is not known, so these files may hold later work: {}", join_texts(later, ", "));
  return fmt("Changed after the run ended: {}", join_texts(later, ", "));
}

// Why the working copy is no longer the one the run left, or none when it still is. A recorded
// run's paths are those a rollback failed to write back, each noted as that rollback left it: one
// that stands otherwise now was changed after the run ended.
std::optional<std::string> moved_on(std::string_view key, const PatchRunJournal& journal,
                                    const JournalSnapshot& taken) {
  if (journal.checkout && checkout_at(journal.root) != journal.checkout)
    return std::string("The checkout is no longer the one the run left: its branch, HEAD or index changed since.");
  std::vector<bool> changed(journal.paths.size(), false);
  std::vector<std::string> names;
  for (size_t i = 0; i < journal.paths.size(); ++i) {
    const auto& found = journal.paths[i].found;
    if (found && standing_print(path_standing(journal.root, taken.snapshot.paths[i])) != *found) {
      changed[i] = true;
      names.push_back(journal.paths[i].path);
    }
  }
  if (!journal.recorded && !names.empty())
    return fmt("Changed since a start found the run and could not put it back: {}", join_texts(names, ", "));
  return later_work(key, journal, taken, journal.recorded ? changed : std::vector<bool>{});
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

// The run is recorded and its snapshot kept for the user, in a folder of its own, with no file
// of the working copy written. A run recorded already (when its files were held for a later try)
// keeps its record as it is: an audit event tells what became of the files it held.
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
  const std::string what = fmt("{}\n{}\nThe files as they were before the run are kept in {}", reason,
                               standing_lines(journal, taken), kept.string());
  const bool recorded = journal.recorded;
  keep_held(journal, {});
  if (recorded) {
    journal.audit_event =
        held_files_event(run,
                         fmt("The files of patch preview for issue #{} held for a later try were not put back: the "
                             "working copy changed since.\n{}",
                             run.issue_number, what),
                         now);
  } else {
    journal.record = failed_patch_run_record(
        run,
        fmt("Patch preview for issue #{} was interrupted while it was applied; the working copy changed since, so "
            "nothing was put back.",
            run.issue_number),
        fmt("{}\n{}", kPatchRunInterrupted, what), now);
    journal.audit_event = interrupted_audit_event(run, now);
  }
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
  if (auto why = moved_on(key, journal, *taken)) return leave_for_user(key, std::move(journal), *taken, *why);
  const RollbackOutcome outcome = roll_back(journal.root, taken->snapshot, taken->shown, {});
  const PatchRunStart run = start_of(journal);
  const std::vector<std::string> still = outcome.failed;
  if (!still.empty()) {
    // What this try wrote before it failed counts as the run's; a change after it does not.
    if (auto mark = end_mark_path(key)) renew_end_mark(*mark);
  }
  if (!journal.recorded) {
    const std::uint64_t now = unix_timestamp();
    journal.record = interrupted_patch_run_record(run, outcome, now);
    if (!still.empty())
      journal.record->stderr_text = journal.record->stderr_text.value_or("") + fmt("\nHeld for a later try: {} (the files as they were before the run are "
                                         "kept in {})",
                                         join_texts(still, ", "), snapshot_folder(key)->string());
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
    journal.audit_event = held_files_event(run, std::move(message), unix_timestamp());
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
