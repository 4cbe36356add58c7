#pragma once
// The journal's record and where it is kept, shared by the run that writes it
// (desktop/actions/patch_run_journal.cpp) and the recovery that follows it
// (desktop/actions/patch_run_recovery.cpp): its fields, its file, the snapshot folder and end mark
// beside it, the passage of a path's standing between the snapshot and the journal, and what
// tells a journal this data folder wrote.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/action_records.hpp"
#include "core/audit_event.hpp"
#include "core/codec.hpp"
#include "desktop/actions/patch_run_git.hpp"
#include "desktop/actions/patch_run_journal.hpp"
#include "desktop/git/patch_rollback.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv::run_journal {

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
  // busy), or, once the run is recorded, when a rollback last failed to write it back:
  // `standing_print`.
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
  // Why the run waits, once an audit event has told it: told again only for another reason.
  std::optional<std::string> waiting_told;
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
                      opt("waitingTold", &T::waiting_told),
                      opt("record", &T::record),
                      opt("auditEvent", &T::audit_event)};
  }
};

inline const StateFile<PatchRunJournal> kJournalFile{state_files::patch_run_journal};

// ---- where the journal keeps things -----------------------------------------------------------

// The folder beside the journal that holds the old bytes of its files, each at its own path.
std::optional<std::filesystem::path> snapshot_folder(std::string_view key);

// The run's end mark, beside its journal (PatchRunEndMark).
std::optional<std::filesystem::path> end_mark_path(std::string_view key);

std::optional<std::filesystem::path> journal_path(std::string_view key);

void flush_folder(const std::filesystem::path& folder);

// Writes `bytes` to `path` (its folders made) and flushes it and its folder.
bool write_flushed(const std::filesystem::path& path, std::string_view bytes);

void remove_snapshot(std::string_view key);

// ---- between the journal and the snapshot -----------------------------------------------------

JournalStanding to_journal(const PathStanding& standing);

// None when the journal or the old bytes kept beside it are damaged.
std::optional<PathStanding> from_journal(const JournalStanding& standing, const std::filesystem::path& kept);

JournalShown to_journal(const ShownAtPath& shown);

ShownAtPath from_journal(const JournalShown& shown);

// What stands at a path, in a few bytes: its kind, mode and the digest of its bytes.
std::string standing_print(const PathStanding& standing);

// The journal's name for the working copy at `root`: its repository's git folder, as its lock
// names it, so that a run in a folder of a repository is found from its top too.
std::string journal_key(const std::filesystem::path& root);

// ---- what the recovery looks at -----------------------------------------------------------------

// Why the journal read under `key` is not one this data folder wrote as it writes them, or none
// when it is: named by the key of its own root, that root a workspace opened here (under the
// journal's workspace id), its ids as the application makes them, its paths and folders as a
// preview's paths are checked (plain, below the root, never in `.git`), and no more of them than
// a preview can hold.
std::optional<std::string> journal_unfollowed(std::string_view key, const PatchRunJournal& journal);
bool journal_is_own(std::string_view key, const PatchRunJournal& journal);

// An id as the application makes them (an action's, a plan's, a workspace's): letters, digits,
// '.', '_', ':' and '-', beginning with a letter or a digit, at most 200 bytes.
bool plain_id(std::string_view id);
// A record id as an execution's are made: "exec-{action id}-{digits}".
bool plain_record_id(std::string_view id);
// A journal's key as `journal_key` makes them: 16 lower-case hexadecimal digits.
bool plain_key(std::string_view key);
// A path as a journal may name it: as a preview's paths are checked, relative, without ".", ".."
// or empty steps, no NUL, and never in `.git`.
bool journal_path_allowed(std::string_view path);

// The folder of the journals, their snapshots and what is kept for the user.
std::optional<std::filesystem::path> journals_folder();

// The most bytes of a journal: a bigger one is not written, and not read.
inline constexpr std::size_t kMaxJournalBytes = 48 * 1024 * 1024;

// The checkout at `root` as the journal keeps it; none outside a repository.
std::optional<JournalCheckout> checkout_at(const std::filesystem::path& root);

std::optional<RunningProcess> git_of(const PatchRunJournal& journal);

// ---- what the journal keeps once the run's rollback is over --------------------------------------

// Nothing held (`still_held` empty): the journal is settled, the working copy needs nothing more.
// Otherwise it keeps only the paths still held, and the missing folders named among them as
// "{folder}/", for a later try.
void keep_held(PatchRunJournal& journal, const std::vector<std::string>& still_held);

// Notes what stands now at each path the journal still holds (`found`): a rollback has just failed
// to write them back.
void note_held(PatchRunJournal& journal);

// The run's record and audit event are appended: the journal keeps only the paths still to put back.
void mark_recorded(PatchRunJournal& journal);

}  // namespace bv::run_journal
