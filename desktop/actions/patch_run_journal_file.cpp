/*
 * Converts what a patch run found at its paths into journal fields and back, handles the files
 * that lie beside the journal, and decides whether a journal read from disk may be followed. The
 * names come from one key: journal_key hashes the working copy's identity, and journal, snapshot
 * folder and end mark are located by it. Regular files leave only a digest in the journal and
 * their bytes in the snapshot, while other kinds travel inline as base64; from_journal reverses
 * both and gives none when they do not check out. The functions at the end change the journal in
 * memory only, so nothing lasts until it is written.
 */
#include "desktop/actions/patch_run_journal_file.hpp"

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv::run_journal {

namespace fs = std::filesystem;

namespace {

// ---- base64 ---------------------------------------------------------------------------------

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and emits four 6-bit digits. A short last group
// is padded: "a" (0x61) gives digits 24 and 16, then two pads, so "YQ==".
std::string to_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte matters where char is signed: 0xe9 would otherwise extend its
    // sign over the whole chunk.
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
      // Padding counts only in the last two places of the last group. A '=' anywhere else falls
      // through to the alphabet search, which does not find it, and the text is refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else {
        const size_t at = kBase64.find(c);
        // A digit after padding, as in "YQ=A", is refused too.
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

// ---- what the recovery looks at -----------------------------------------------------------------

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  // A failed weakly_canonical returns an empty path, so two failures would compare equal; the
  // error codes, read after both calls, rule that out.
  return fs::weakly_canonical(a, ec1) == fs::weakly_canonical(b, ec2) && !ec1 && !ec2;
}

}  // namespace

// ---- where the journal keeps things -----------------------------------------------------------

std::optional<fs::path> snapshot_folder(std::string_view key) {
  auto folder = app_data_path(state_files::patch_run_journal.family_folder());
  if (!folder) return std::nullopt;
  return *folder / fmt("run-{}.before", key);
}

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

// A newly made file's name is durable only once its folder is flushed as well. This is best
// effort: a folder that cannot be opened or flushed is passed over silently.
void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool write_flushed(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // The error is not looked at here, since a folder that could not be made shows as a failed open
  // below.
  fs::create_directories(path.parent_path(), ec);
  // The file is truncated and written in place, so a crash midway can leave it short. O_NOFOLLOW
  // refuses a symbolic link as the last step of the path, and the mode 0600 applies only when the
  // file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // A write may take fewer bytes than asked, so the loop goes on with the rest; an interrupted one
  // is simply repeated.
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      rest.remove_prefix(static_cast<size_t>(n));
  }
  // The call stands left of && so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) flush_folder(path.parent_path());
  return ok;
}

// Either one being absent is no error, and a failed removal is not reported.
void remove_snapshot(std::string_view key) {
  if (auto folder = snapshot_folder(key)) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
  }
  if (auto mark = end_mark_path(key)) (void)::unlink(mark->c_str());
}

// ---- between the journal and the snapshot -----------------------------------------------------

JournalStanding to_journal(const PathStanding& standing) {
  // The kind is cast by number, so JournalKind and PathStanding::Kind must keep the same order;
  // from_journal relies on it as well.
  JournalStanding out{.kind = static_cast<JournalKind>(standing.kind), .mode = standing.mode, .above = standing.above};
  if (standing.kind == PathStanding::Kind::file)
    out.digest = content_digest(standing.bytes);
  else
    out.bytes = to_base64(standing.bytes);
  return out;
}

std::optional<PathStanding> from_journal(const JournalStanding& standing, const fs::path& kept) {
  PathStanding out{.kind = static_cast<PathStanding::Kind>(standing.kind), .mode = standing.mode, .above = standing.above};
  if (out.kind == PathStanding::Kind::file) {
    auto bytes = read_whole_file(kept.c_str(), {.open_flags = O_NOFOLLOW});
    // The digest ties the kept bytes to this journal: a missing, cut short or altered copy gives
    // none instead of wrong contents to put back.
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
    // A digest already there is preferred because a ShownAtPath made by from_journal has empty
    // bytes; hashing those would replace the real digest when the journal is written again.
    out.digest = shown.digest ? *shown.digest : content_digest(shown.file->bytes);
    out.mode = shown.file->mode;
  }
  return out;
}

ShownAtPath from_journal(const JournalShown& shown) {
  ShownAtPath out{.known = shown.known};
  if (!shown.present) return out;
  // The shown bytes were not kept, so the empty text is only a placeholder: compare by digest, not
  // by these bytes.
  out.file = FileState{"", shown.mode};
  out.digest = shown.digest;
  return out;
}

// Prints are stored in the journal and compared later, so a change to this format or to the
// numbering of the kinds makes older prints differ. The standing's `above` is not part of it.
std::string standing_print(const PathStanding& standing) {
  return fmt("{}:{}:{}", static_cast<int>(standing.kind), standing.mode, content_digest(standing.bytes));
}

std::string journal_key(const fs::path& root) { return fnv1a64_hex(working_copy_identity(root).string()); }

// The cast is needed because isalnum is undefined for negative values. Dots are allowed singly,
// but ".." is refused: "a.b" passes and "a..b" does not.
bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 200 || !std::isalnum(static_cast<unsigned char>(id.front()))) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == ':' || c == '-';
  }) && id.find("..") == std::string_view::npos;
}

bool plain_record_id(std::string_view id) {
  if (!id.starts_with("exec-")) return false;
  // The action id may contain dashes itself, so the split is at the last one: "exec-act-1-42"
  // gives "act-1" and "42". A dash at index 5 or before leaves no action id, as in "exec-42" or
  // "exec--42".
  const size_t dash = id.rfind('-');
  if (dash <= 5 || dash + 1 == id.size()) return false;
  const std::string_view digits = id.substr(dash + 1);
  return digits.size() <= 20 && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         plain_id(id.substr(5, dash - 5));
}

bool plain_key(std::string_view key) {
  return key.size() == 16 && key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool journal_path_allowed(std::string_view path) {
  if (path.empty() || path.size() > 4096 || path.front() == '/' || path.find('\0') != std::string_view::npos ||
      trim(path) != path || !validate_workspace_relative_path(path))
    return false;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part == ".git") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<fs::path> journals_folder() {
  auto folder = app_data_path(state_files::patch_run_journal.family_folder());
  if (!folder) return std::nullopt;
  return *folder;
}

// The order counts: checks on the text alone come first, then the list of known workspaces, and
// the disk at the root last. The first failing check gives the reason.
std::optional<std::string> journal_unfollowed(std::string_view key, const PatchRunJournal& journal) {
  if (!plain_key(key)) return "its name is not one the application gives";
  if (journal.paths.size() > kMaxPatchRunPaths || journal.missing_folders.size() > kMaxPatchRunPaths)
    return fmt("it names more than {} paths", kMaxPatchRunPaths);
  // Only the plan id may be empty.
  if (!plain_record_id(journal.record_id) || !plain_id(journal.action_id) || !plain_id(journal.workspace_id) ||
      (!journal.plan_id.empty() && !plain_id(journal.plan_id)))
    return "its ids are not ones the application makes";
  for (const auto& path : journal.paths)
    if (!journal_path_allowed(path.path)) return "it names a path that no patch preview can name";
  for (const auto& folder : journal.missing_folders)
    if (!journal_path_allowed(folder)) return "it names a path that no patch preview can name";
  // The root is looked at only once it is a workspace opened here: git is never asked about a
  // folder a journal alone names.
  auto workspaces = read_recent_workspaces();
  // A NUL would cut the root short when it is passed to stat as a C string. A workspace list that
  // cannot be read refuses the journal too.
  if (journal.root.empty() || journal.root.find('\0') != std::string::npos || !workspaces ||
      std::none_of(workspaces->begin(), workspaces->end(), [&](const WorkspaceSummary& w) {
        // Id and folder must match in the same entry; a known id with another workspace's folder
        // is not enough.
        return w.id == journal.workspace_id && same_folder(w.path, journal.root);
      }))
    return "its working copy is no workspace opened here";
  // A working copy that is away has no git folder to be named by: it is waited for.
  struct stat st {};
  if (::stat(journal.root.c_str(), &st) == 0 && journal_key(journal.root) != key) return "it names another working copy";
  return std::nullopt;
}

bool journal_is_own(std::string_view key, const PatchRunJournal& journal) {
  return !journal_unfollowed(key, journal);
}

std::optional<JournalCheckout> checkout_at(const fs::path& root) {
  auto head = run_git_read_only(root, "rev-parse", "HEAD");
  auto branch = git_current_branch(root);
  auto index = run_git_read_only(root, "ls-files", "--stage");
  // One missing answer gives no checkout at all, so comparisons never rest on part of the fields.
  // The index digest changes when something is staged, not when a file is merely edited.
  if (!head || !branch || !index) return std::nullopt;
  return JournalCheckout{.branch = *branch, .head = std::string(trim(*head)), .index = content_digest(*index)};
}

std::optional<RunningProcess> git_of(const PatchRunJournal& journal) {
  if (!journal.git) return std::nullopt;
  return RunningProcess{.pid = journal.git->pid, .start = journal.git->start};
}

void keep_held(PatchRunJournal& journal, const std::vector<std::string>& still_held) {
  // Clearing the lists along with the stage leaves a settled journal naming nothing to put back.
  if (still_held.empty()) {
    journal.stage = JournalStage::settled;
    journal.paths.clear();
    journal.missing_folders.clear();
    return;
  }
  std::erase_if(journal.paths, [&](const JournalPath& p) {
    return std::find(still_held.begin(), still_held.end(), p.path) == still_held.end();
  });
  std::erase_if(journal.missing_folders, [&](const std::string& f) {
    // Folders are stored without the slash but reported with it: "new/" keeps the folder "new",
    // while a bare "new" would match only a path of that name.
    return std::find(still_held.begin(), still_held.end(), f + "/") == still_held.end();
  });
}

void note_held(PatchRunJournal& journal) {
  // A settled journal has no paths left to note. For a started one, each earlier print is
  // overwritten, so call this only when the present state is the one to compare with later.
  if (journal.stage != JournalStage::started) return;
  for (auto& path : journal.paths) path.found = standing_print(path_standing(journal.root, path.path));
}

// Stage and paths stay as they are, so a later try can still put files back, while dropping the
// record and event keeps them from being appended a second time.
void mark_recorded(PatchRunJournal& journal) {
  journal.recorded = true;
  journal.record.reset();
  journal.audit_event.reset();
}

}  // namespace bv::run_journal
