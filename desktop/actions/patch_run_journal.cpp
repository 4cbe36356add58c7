#include "desktop/actions/patch_run_journal.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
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

// Bytes travel as base64: a file's bytes need not be UTF-8.
struct JournalStanding {
  JournalKind kind = JournalKind::absent;
  std::string bytes;
  std::uint32_t mode = 0;
  std::string above;

  static constexpr std::string_view record_name = "PatchRunStanding";
  static constexpr auto fields() {
    using T = JournalStanding;
    return std::tuple{req("kind", &T::kind), req("bytes", &T::bytes), req("mode", &T::mode), req("above", &T::above)};
  }
};

struct JournalShown {
  bool known = false;
  bool present = false;
  std::string bytes;
  std::uint32_t mode = 0;

  static constexpr std::string_view record_name = "PatchRunShown";
  static constexpr auto fields() {
    using T = JournalShown;
    return std::tuple{req("known", &T::known), req("present", &T::present), req("bytes", &T::bytes),
                      req("mode", &T::mode)};
  }
};

struct JournalPath {
  std::string path;
  JournalStanding before;
  JournalShown shown;

  static constexpr std::string_view record_name = "PatchRunPath";
  static constexpr auto fields() {
    using T = JournalPath;
    return std::tuple{req("path", &T::path), req("before", &T::before), req("shown", &T::shown)};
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
  std::vector<JournalPath> paths;
  std::vector<std::string> missing_folders;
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
                      req("paths", &T::paths),
                      req("missingFolders", &T::missing_folders),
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

// ---- between the journal and the snapshot -----------------------------------------------------

JournalStanding to_journal(const PathStanding& standing) {
  return JournalStanding{.kind = static_cast<JournalKind>(standing.kind),
                         .bytes = to_base64(standing.bytes),
                         .mode = standing.mode,
                         .above = standing.above};
}

std::optional<PathStanding> from_journal(const JournalStanding& standing) {
  auto bytes = from_base64(standing.bytes);
  if (!bytes) return std::nullopt;
  return PathStanding{.kind = static_cast<PathStanding::Kind>(standing.kind),
                      .bytes = std::move(*bytes),
                      .mode = standing.mode,
                      .above = standing.above};
}

JournalShown to_journal(const ShownAtPath& shown) {
  JournalShown out{.known = shown.known, .present = shown.file.has_value()};
  if (shown.file) {
    out.bytes = to_base64(shown.file->bytes);
    out.mode = shown.file->mode;
  }
  return out;
}

ShownAtPath from_journal(const JournalShown& shown) {
  ShownAtPath out{.known = shown.known};
  if (!shown.present) return out;
  auto bytes = from_base64(shown.bytes);
  if (!bytes) return ShownAtPath{};  // unknown: judged without it
  out.file = FileState{std::move(*bytes), shown.mode};
  return out;
}

// The journal's name for the working copy at `root`, as its lock names it.
std::string journal_key(const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(root, ec);
  if (ec) real = root.lexically_normal();
  return fnv1a64_hex(real.string());
}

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

// Appends whichever of the settled run's record and audit event is not stored yet, then removes
// the journal; what fails is left for the next time.
void append_settled(std::string_view key, const PatchRunJournal& journal) {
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
  (void)kJournalFile.remove(key);
}

// Under the working copy's lock.
void recover_at(std::string_view key) {
  auto found = kJournalFile.read_if_present(key);
  if (!found || !*found) return;
  PatchRunJournal journal = std::move(**found);
  if (journal.stage == JournalStage::started) {
    PatchSnapshot snapshot;
    std::vector<ShownAtPath> shown;
    for (const auto& path : journal.paths) {
      auto before = from_journal(path.before);
      if (!before) return;  // a damaged journal is no snapshot to write back
      snapshot.paths.push_back(path.path);
      snapshot.before.push_back(std::move(*before));
      shown.push_back(from_journal(path.shown));
    }
    snapshot.missing_folders = journal.missing_folders;
    const RollbackOutcome outcome = roll_back(journal.root, snapshot, shown, {});
    const std::uint64_t now = unix_timestamp();
    const PatchRunStart run = start_of(journal);
    journal.stage = JournalStage::settled;
    journal.paths.clear();
    journal.missing_folders.clear();
    journal.record = interrupted_patch_run_record(run, outcome, now);
    journal.audit_event = interrupted_audit_event(run, now);
    // Kept settled, so that the files are not judged again; should that fail, the record is
    // appended all the same.
    (void)kJournalFile.write(journal, key);
  }
  append_settled(key, journal);
}

}  // namespace

std::expected<void, std::string> begin_patch_run(const PatchRunStart& run, const PatchSnapshot& snapshot,
                                                 const std::vector<ShownAtPath>& shown) {
  PatchRunJournal journal{.stage = JournalStage::started,
                          .root = run.root.string(),
                          .record_id = run.record_id,
                          .action_id = run.action_id,
                          .plan_id = run.plan_id,
                          .workspace_id = run.workspace_id,
                          .issue_number = run.issue_number,
                          .started_at = run.started_at,
                          .paths = {},
                          .missing_folders = snapshot.missing_folders,
                          .record = std::nullopt,
                          .audit_event = std::nullopt};
  for (size_t i = 0; i < snapshot.paths.size(); ++i) {
    journal.paths.push_back(JournalPath{.path = snapshot.paths[i],
                                        .before = to_journal(snapshot.before[i]),
                                        .shown = i < shown.size() ? to_journal(shown[i]) : JournalShown{}});
  }
  return kJournalFile.write(journal, journal_key(run.root));
}

std::expected<void, std::string> finish_patch_run(const fs::path& root, const ActionExecutionRecord& record,
                                                  const AuditEvent& event) {
  const std::string key = journal_key(root);
  auto found = kJournalFile.read_if_present(key);
  if (found && *found) {
    PatchRunJournal journal = std::move(**found);
    journal.stage = JournalStage::settled;
    journal.paths.clear();  // the working copy needs nothing more
    journal.missing_folders.clear();
    journal.record = record;
    journal.audit_event = event;
    if (auto kept = kJournalFile.write(journal, key); !kept) {
      // A started journal left behind would undo a settled run: without it, the record is only
      // not kept against a kill in the next moments.
      if (!kJournalFile.remove(key)) return kept;
    }
  }
  BV_TRY(append_execution_record(record));
  BV_TRY(append_audit_event(event));
  (void)kJournalFile.remove(key);
  return {};
}

void drop_patch_run(const fs::path& root) { (void)kJournalFile.remove(journal_key(root)); }

ActionExecutionRecord interrupted_patch_run_record(const PatchRunStart& run, const RollbackOutcome& outcome,
                                                   std::uint64_t completed_at) {
  std::string summary =
      outcome.whole()
          ? fmt("Patch preview for issue #{} was interrupted while it was applied; it was rolled back, and its files "
                "are as they were before the run.",
                run.issue_number)
          : fmt("Patch preview for issue #{} was interrupted while it was applied; it was rolled back apart from the "
                "files its record names as left changed.",
                run.issue_number);
  std::string stderr_text(kPatchRunInterrupted);
  if (std::string lines = rollback_lines(outcome); !lines.empty()) stderr_text += "\n" + lines;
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

void recover_patch_run(const fs::path& root) { recover_at(journal_key(root)); }

void recover_patch_runs() {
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
    if (!found || !*found) continue;
    auto held = WorkingCopyLock::try_hold((*found)->root);
    if (!held) continue;
    recover_at(key);
  }
}

}  // namespace bv
