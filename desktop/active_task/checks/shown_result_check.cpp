#include "desktop/active_task/checks/shown_result_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "automation/group_guard.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/whole_file.hpp"
#include "desktop/active_task/checks/git_readings.hpp"
#include "desktop/active_task/checks/joined_patch_lines.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/checks/patch_paths.hpp"
#include "desktop/git/file_diff.hpp"
#include "desktop/git/git_diff_names.hpp"
#include "desktop/git/git_queries.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

enum class Standing { missing, file, folder, other };

Standing standing_at(const fs::path& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Standing::missing : Standing::other;
  if (S_ISREG(st.st_mode)) return Standing::file;
  if (S_ISDIR(st.st_mode)) return Standing::folder;
  return Standing::other;
}

std::uint32_t git_mode(const struct stat& st) {
  return (st.st_mode & S_IXUSR) ? kExecutableFileMode : kRegularFileMode;
}

// The file at `path`: none when nothing stands there; a file of another kind's mode and no bytes
// when something else does (or it cannot be read). One open, one stat and the reads: the check
// reads every file of a patch twice.
std::optional<FileState> file_at(const fs::path& path, bool& unusual) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    unusual = true;
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return FileState{"", static_cast<std::uint32_t>(st.st_mode)};
  }
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (ok) {
      if (have == bytes.size()) bytes.resize(have + 4096);
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      else if (n == 0) break;
      else have += static_cast<size_t>(n);
    }
    bytes.resize(have);
  }
  ::close(fd);
  if (ok) return FileState{std::move(bytes), git_mode(st)};
  unusual = true;
  return FileState{"", static_cast<std::uint32_t>(st.st_mode)};
}

// The folders above a workspace-relative path, outermost first ("" for the top).
std::vector<std::string> folders_above(std::string_view path) {
  std::vector<std::string> out{""};
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    out.emplace_back(path.substr(0, slash));
  return out;
}

// The mode a file's diff gives the file ("new mode", "new file mode"), read from its header.
std::optional<std::uint32_t> diff_new_mode(std::string_view diff) {
  std::optional<std::uint32_t> mode;
  while (!diff.empty()) {
    const size_t end = diff.find('\n');
    const std::string_view line = diff.substr(0, end);
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    if (line.starts_with("@@")) break;
    if (!line.starts_with("new mode ") && !line.starts_with("new file mode ")) continue;
    if (auto read = header_mode(line); read && !read->index_line) mode = octal_mode(read->text);
  }
  return mode;
}

// A setting that leads outside the top of the work tree (`setting_outside_top`); the filters are
// asked which paths they apply to only when one of them would.
std::optional<std::string> settings_refusal(const PatchFilesBefore& before) {
  const std::vector<SettingName> names = setting_names(before.settings);
  const bool filter_leaves = std::any_of(names.begin(), names.end(), [](const SettingName& n) {
    return !n.driver.empty() && leaves_top(n.name);
  });
  std::vector<std::string> applying;
  if (filter_leaves) applying = applying_filter_drivers(before.repository, before.paths);
  return setting_outside_top(names, applying);
}

std::string no_regular_file(std::string_view path) {
  return fmt("patch diff for {} names a path where the working copy holds no regular file", quote_git_name(path));
}

size_t index_of(const PatchFilesBefore& before, std::string_view path) {
  return static_cast<size_t>(std::find(before.paths.begin(), before.paths.end(), path) - before.paths.begin());
}

// Writes `bytes` at `path` (its folders made, each once: `made` keeps them) executable for its
// owner when the mode is (all git reads of a file's permissions).
bool write_copy(const fs::path& path, std::string_view bytes, std::uint32_t mode, std::set<fs::path>& made) {
  if (made.insert(path.parent_path()).second) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        (mode & 0100) ? 0755 : 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

// A fresh folder in the system's temporary folder, removed with the object.
class CopyFolder {
 public:
  CopyFolder() {
    // Shared memory where the system offers it: the copies live for one git run.
    std::string pattern = "/dev/shm/brimvale-patch-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
      return;
    }
    std::error_code ec;
    pattern = (fs::temp_directory_path(ec) / "brimvale-patch-XXXXXX").string();
    if (ec) pattern = "/tmp/brimvale-patch-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~CopyFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

PatchFilesBefore read_patch_files(const fs::path& root, const std::vector<ActiveTaskPatchFileChange>& files) {
  return read_patch_files(root, files, find_workspace_repository(root));
}

namespace {

using SettingsRead = std::expected<PatchGitSettings, std::string>;

// `read_patch_files` with the settings from `settings`, asked once the repository is found.
PatchFilesBefore read_patch_files_with(const fs::path& root, const std::vector<ActiveTaskPatchFileChange>& files,
                                       std::expected<WorkspaceRepository, std::string> repository,
                                       const std::function<SettingsRead()>& settings) {
  PatchFilesBefore before;
  for (const auto& file : files)
    if (index_of(before, file.path) == before.paths.size()) before.paths.push_back(file.path);
  if (repository) {
    before.repository = std::move(*repository);
  } else {
    before.repository = WorkspaceRepository{.workspace = root, .top = root, .git_dir = std::nullopt, .prefix = ""};
    before.refused = std::move(repository.error());
  }
  std::vector<std::optional<std::uint32_t>> new_modes(before.paths.size());
  for (const auto& file : files) new_modes[index_of(before, file.path)] = diff_new_mode(file.unified_diff);
  if (!before.refused) {
    auto read = settings();
    if (read) before.settings = std::move(*read);
    else before.refused = std::move(read.error());
  }
  auto facts = gather_patch_path_facts(before.repository, before.paths, new_modes, before.settings);
  if (!facts && !before.refused) before.refused = std::move(facts.error());
  if (facts && !before.refused) before.refused = patch_path_refusal(*facts);
  if (!before.refused) before.refused = settings_refusal(before);
  const std::string& prefix = before.repository.prefix;
  std::set<std::string> folders;
  for (size_t i = 0; i < before.paths.size(); ++i) {
    const std::string& path = before.paths[i];
    bool unusual = !facts || (*facts)[i].blocked_above.has_value();
    before.states.push_back(unusual ? std::nullopt : file_at(before.repository.workspace / path, unusual));
    if (unusual && !before.unusual) before.unusual = path;
    for (auto& folder : folders_above(prefix + path)) folders.insert(std::move(folder));
  }
  const fs::path& top = before.repository.top;
  for (const auto& folder : folders) {
    const std::string path = folder.empty() ? std::string(".gitattributes") : folder + "/.gitattributes";
    struct stat st {};
    if (standing_at(top / path, st) != Standing::file) continue;
    if (auto bytes = read_whole_file((top / path).c_str(), {.open_flags = O_NOFOLLOW}))
      before.attributes.emplace_back(path, std::move(*bytes));
  }
  return before;
}

// The settings of the repository read on a thread of their own, started now (git's reading of its
// configuration costs about what its check of a patch does), with the trust and the stop of this
// thread, and the descriptors its git groups hold (the working copy's lock) held by that git too.
std::future<SettingsRead> read_settings_meanwhile(const WorkspaceRepository& repository) {
  return std::async(std::launch::async,
                    [repository, trust = GitTrustScope::current(), stop = GitStopScope::current(),
                     held = GroupHeldDescriptor::held_on_this_thread()]() -> SettingsRead {
                      GitTrustScope trust_scope(trust);
                      GitStopScope stop_scope(stop);
                      std::vector<GroupHeldDescriptor> holding;
                      for (const int fd : held) holding.emplace_back(fd);
                      return read_patch_git_settings(repository);
                    });
}

}  // namespace

PatchFilesBefore read_patch_files(const fs::path& root, const std::vector<ActiveTaskPatchFileChange>& files,
                                  std::expected<WorkspaceRepository, std::string> repository) {
  // Asked only where the repository was found.
  const std::optional<WorkspaceRepository> found = repository ? std::optional(*repository) : std::nullopt;
  return read_patch_files_with(root, files, std::move(repository), [&found]() -> SettingsRead {
    return found ? read_patch_git_settings(*found) : PatchGitSettings{};
  });
}

std::vector<std::optional<FileState>> read_written_files(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::optional<FileState>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    bool unusual = false;
    out.push_back(file_at(root / path, unusual));
  }
  return out;
}

std::expected<std::vector<std::optional<FileState>>, std::string> shown_results(
    const std::vector<ActiveTaskPatchFileChange>& files, const PatchFilesBefore& before) {
  std::vector<std::optional<FileState>> states = before.states;
  for (const auto& file : files) {
    const size_t at = index_of(before, file.path);
    if (at >= states.size()) continue;
    const FileDiff diff = read_file_diff(file.unified_diff);
    auto next = shown_result(file.path, diff, states[at]);
    if (!next) {
      auto through_crlf = shown_result_through_crlf(file.path, diff, states[at]);
      if (!through_crlf || !*through_crlf) return std::unexpected(std::move(next.error()));
      next = std::move(*through_crlf);
    }
    states[at] = std::move(*next);
  }
  return states;
}

namespace {

// Whether the repository sets `core.filemode` to false (git then reads every file's mode as
// 100644).
bool file_mode_ignored(const PatchFilesBefore& before) {
  return before.settings.file_mode && git_boolean(*before.settings.file_mode) == false;
}

}  // namespace

std::expected<void, std::string> judge_written_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                        const PatchFilesBefore& before,
                                                        const std::vector<std::optional<FileState>>& written) {
  return judge_written_as_shown(files, read_file_diffs(files), before, written);
}

namespace {

// `judge_written_as_shown` of the files' bytes as they are. `refused_lines` receives the path
// whose lines the refusal is about (none for a mode).
std::expected<void, std::string> judge_written_bytes(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const std::vector<FileDiff>& diffs,
                                                     const PatchFilesBefore& before,
                                                     const std::vector<std::optional<FileState>>& written,
                                                     std::string* refused_lines = nullptr) {
  if (before.unusual) return std::unexpected(no_regular_file(*before.unusual));
  // Each file's diff held against what git wrote there without building its result; the first
  // refusal of any diff comes before any difference.
  std::optional<std::string> difference;
  for (size_t i = 0; i < files.size() && i < diffs.size(); ++i) {
    const ActiveTaskPatchFileChange& file = files[i];
    const FileDiff& diff = diffs[i];
    const size_t at = index_of(before, file.path);
    if (at >= before.states.size() || at >= written.size()) continue;
    auto judged = judge_written_result(file.path, diff, before.states[at], written[at]);
    if (judged) continue;
    ShownRefusal& refusal = judged.error();
    if (refused_lines && refusal.kind != ShownRefusal::Kind::mode && (refusal.kind == ShownRefusal::Kind::diff || !difference))
      *refused_lines = file.path;
    if (refusal.kind == ShownRefusal::Kind::diff) return std::unexpected(std::move(refusal.text));
    if (difference) continue;
    if (refusal.kind == ShownRefusal::Kind::mode && !diff.new_mode && file_mode_ignored(before))
      refusal.text += file_mode_note();
    difference = std::move(refusal.text);
  }
  if (difference) return std::unexpected(std::move(*difference));
  return {};
}

// When the files as they stand refuse git's result (`refusal`) and a file has a
// working-tree-encoding: the files held against git's result as git reads them, each such file
// read from its encoding (git applies the diff to that reading and writes the result back in the
// encoding). Where that reading refuses too, or a file does not read so, the refusal names the
// encoding.
std::expected<void, std::string> judge_through_encodings(const std::vector<ActiveTaskPatchFileChange>& files,
                                                         const std::vector<FileDiff>& diffs,
                                                         const PatchFilesBefore& before,
                                                         const std::vector<std::optional<FileState>>& written,
                                                         std::string refusal) {
  auto encodings = working_tree_encodings(before.repository, before.paths);
  if (!encodings || encodings->empty()) return std::unexpected(std::move(refusal));
  PatchFilesBefore read = before;
  std::vector<std::optional<FileState>> read_written = written;
  for (const auto& [path, encoding] : *encodings) {
    const size_t at = index_of(before, path);
    for (auto* state : {&read.states[at], &read_written[at]}) {
      if (!*state) continue;
      auto text = read_from_encoding((*state)->bytes, encoding);
      if (!text)
        return std::unexpected(fmt("patch diff for {} names a file that git reads from {} (its working-tree-encoding "
                                   "attribute), and its bytes do not read as {}",
                                   echoed(path), encoding, encoding));
      (*state)->bytes = std::move(*text);
    }
  }
  auto judged = judge_written_bytes(files, diffs, read, read_written);
  if (judged) return {};
  const auto& [path, encoding] = *encodings->begin();
  return std::unexpected(fmt("{}; git reads {} from {} (its working-tree-encoding attribute) as UTF-8, and the diff is "
                             "held against that reading",
                             judged.error(), echoed(path), encoding));
}

}  // namespace

std::expected<void, std::string> judge_written_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                        const std::vector<FileDiff>& diffs,
                                                        const PatchFilesBefore& before,
                                                        const std::vector<std::optional<FileState>>& written) {
  std::string refused_lines;
  auto judged = judge_written_bytes(files, diffs, before, written, &refused_lines);
  if (judged || before.unusual) return judged;
  auto through = judge_through_encodings(files, diffs, before, written, std::move(judged.error()));
  if (through || refused_lines.empty()) return through;
  // Lines that git reads through a filter are not the working copy's: the refusal says so.
  if (auto driver = filter_driver(before.repository, refused_lines))
    through.error() += fmt("; git reads {} through its filter {} (its filter attribute), which changes lines between "
                           "the working copy and what git diffs and writes: the rows cannot show what the file holds "
                           "where the filter changes a line",
                           echoed(refused_lines), *driver);
  else if (has_ident_attribute(before.repository, refused_lines))
    through.error() += fmt("; git reads {} with its ident attribute, which writes $Id$ as $Id: {{object name}} $ in the "
                           "working copy and reads that back as $Id$: the rows cannot show what the file holds on a "
                           "line with $Id$",
                           echoed(refused_lines));
  return through;
}

namespace {

// The names below the top of the work tree that the copies hold themselves: each patch path and
// every folder above one, outermost first ("" for the top).
struct CopiedNames {
  std::set<std::string> held;
  std::vector<std::string> folders;
};
CopiedNames copied_names(const PatchFilesBefore& before) {
  CopiedNames out;
  std::set<std::string> folders;
  for (const auto& path : before.paths) {
    const std::string full = before.repository.prefix + path;
    out.held.insert(full);
    for (auto& folder : folders_above(full)) {
      out.held.insert(folder);
      folders.insert(std::move(folder));
    }
  }
  out.folders.assign(folders.begin(), folders.end());
  return out;
}

// Makes the folders above the patch's paths, and links each name that a setting gives from the top
// of the work tree (`linked_names`: a relative core.attributesFile, a filter's command and the
// files it names) to that name in the working copy: git runs in the copy folder, so such a name
// leads where it leads in the run, which runs at the top of the work tree. Nothing else is
// linked: git reads no other name of the work tree for a patch. The attribute files are copies of
// their own (git reads none through a link); the copies' folders are folders, so git never writes
// through a link.
std::expected<void, std::string> link_work_tree(const PatchFilesBefore& before, const fs::path& top,
                                                std::set<fs::path>& made) {
  const CopiedNames names = copied_names(before);
  for (const auto& folder : names.folders) {
    const fs::path copy = top / folder;
    if (made.insert(copy).second) {
      std::error_code ec;
      fs::create_directories(copy, ec);
    }
  }
  const std::vector<std::string> held(names.held.begin(), names.held.end());
  for (const auto& name : linked_names(setting_names(before.settings), held)) {
    const fs::path real = before.repository.top / name;
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) continue;  // nothing there in the run either
    const fs::path copy = top / name;
    if (made.insert(copy.parent_path()).second) {
      std::error_code ec;
      fs::create_directories(copy.parent_path(), ec);
    }
    if (::symlink(real.c_str(), copy.c_str()) != 0 && errno != EEXIST)
      return std::unexpected(fmt("failed to link {} for the patch check: {}", echoed(name), os_error_text(errno)));
  }
  return {};
}

// Writes the copies of the patch's files and of the attribute files above them below `top`, and
// links the names the settings give (`link_work_tree`).
std::expected<void, std::string> write_copies(const PatchFilesBefore& before, const fs::path& top) {
  std::set<fs::path> made{top};
  for (const auto& [path, bytes] : before.attributes) {
    const std::string& prefix = before.repository.prefix;
    if (path.starts_with(prefix) && std::find(before.paths.begin(), before.paths.end(), path.substr(prefix.size())) !=
        before.paths.end())
      continue;
    if (!write_copy(top / path, bytes, kRegularFileMode, made))
      return std::unexpected(fmt("failed to copy {} for the patch check: {}", echoed(path), os_error_text(errno)));
  }
  const fs::path workspace = top / before.repository.prefix;
  if (made.insert(workspace).second) {
    std::error_code ec;
    fs::create_directories(workspace, ec);
  }
  for (size_t i = 0; i < before.paths.size(); ++i) {
    if (!before.states[i]) continue;
    if (!write_copy(workspace / before.paths[i], before.states[i]->bytes, before.states[i]->mode, made))
      return std::unexpected(
          fmt("failed to copy {} for the patch check: {}", echoed(before.paths[i]), os_error_text(errno)));
  }
  if (!before.repository.git_dir) return {};
  return link_work_tree(before, top, made);
}

// git's run on the copies below `top`, and what it wrote there.
CopyApply copy_apply(GitApplyListingRun run, const PatchFilesBefore& before, const fs::path& top) {
  CopyApply out{.run = std::move(run), .written = {}};
  if (out.run.output.exit_code == 0) out.written = read_written_files(top / before.repository.prefix, before.paths);
  return out;
}

// The first filter with a command that applies to a patch path, named by its long-running process
// where it has one, else by its smudge command, else by its clean one.
std::optional<FailedFilter> applying_filter(const PatchFilesBefore& before) {
  if (before.settings.filters.empty()) return std::nullopt;
  for (const auto& driver : applying_filter_drivers(before.repository, before.paths)) {
    for (const std::string_view key : {"process", "smudge", "clean"}) {
      for (const FilterCommand& filter : before.settings.filters)
        if (filter.driver == driver && filter.key == key)
          return FailedFilter{driver, fmt("filter.{}.{}", driver, key)};
    }
  }
  return std::nullopt;
}

// "git's filter {driver} ({setting})", or "git's filter command {command}" that no setting holds.
std::string filter_named(const FailedFilter& filter) {
  if (filter.setting.empty()) return fmt("git's filter command {}", echoed(filter.driver));
  return fmt("git's filter {} ({})", filter.driver, filter.setting);
}

std::string no_copy_folder() {
  return fmt("failed to create a folder for the patch's copies: {}", os_error_text(errno));
}

}  // namespace

std::expected<CopyApply, std::string> apply_patch_to_copy(const PatchFilesBefore& before, std::string_view patch) {
  CopyFolder copy;
  if (copy.path().empty()) return std::unexpected(no_copy_folder());
  BV_TRY(write_copies(before, copy.path()));
  auto run = BV_TRY(run_git_apply_to_copy(before.repository, copy.path(), patch));
  return copy_apply(std::move(run), before, copy.path());
}

namespace {

// git's run on copies of the files, and what it wrote there judged. `copy_failed` holds git's
// output when it refused the copies; neither is set when a path was not copied.
struct CopyCheck {
  std::optional<std::expected<void, std::string>> judged;
  std::optional<GitCommandOutput> copy_failed;
};
CopyCheck judge_copies(const std::vector<ActiveTaskPatchFileChange>& files, const std::vector<FileDiff>& diffs,
                       const PatchFilesBefore& before, std::expected<CopyApply, std::string> copy) {
  if (!copy) return {.judged = std::unexpected(std::move(copy.error())), .copy_failed = std::nullopt};
  if (copy->run.output.exit_code != 0) return {.judged = std::nullopt, .copy_failed = std::move(copy->run.output)};
  // git goes on without a filter that is not required and fails: what it wrote is not what the run
  // writes where the filter works, nor a result the rows can be held against.
  if (auto filter = failed_filter_setting(copy->run.output.stderr_text, before.settings)) {
    return {.judged = std::unexpected(fmt("{} fails on copies of the patch's files, and git writes them without it, so "
                                          "what git would write cannot be held against the review: {}",
                                          filter_named(*filter), patch_apply_failure_detail(copy->run.output))),
            .copy_failed = std::nullopt};
  }
  if (!copy->run.listing) {
    return {.judged = std::unexpected(fmt("patch diff for {} uses an unsupported git header", echoed(files.front().path))),
            .copy_failed = std::nullopt};
  }
  if (auto listed = judge_patch_listing(files, diffs, *copy->run.listing); !listed)
    return {.judged = listed, .copy_failed = std::nullopt};
  return {.judged = judge_written_as_shown(files, diffs, before, copy->written), .copy_failed = std::nullopt};
}

CopyCheck check_on_copies(const std::vector<ActiveTaskPatchFileChange>& files, const std::vector<FileDiff>& diffs,
                          const PatchFilesBefore& before, std::string_view patch) {
  if (before.unusual) return {};
  return judge_copies(files, diffs, before, apply_patch_to_copy(before, patch));
}

// The files read (into `before`) and checked on copies as `check_on_copies` does, with the reading
// and the copying done while git starts on the copy folder: git reads the whole patch before it
// opens a file, and gets the patch once the copies are written. A path refused or not copied calls
// git's run off. Where git was not run (its guard's listing failed), the files are read and git
// runs after them.
CopyCheck read_and_check_on_copies(const std::vector<ActiveTaskPatchFileChange>& files,
                                   const std::vector<FileDiff>& diffs, const fs::path& root, std::string_view patch,
                                   PatchFilesBefore& before) {
  auto repository = find_workspace_repository(root);
  // git's settings are read while git starts on the copy folder and the files are read.
  std::future<SettingsRead> settings;
  if (repository) settings = read_settings_meanwhile(*repository);
  CopyFolder copy;
  bool read = false;
  std::optional<std::string> not_copied;
  const auto read_and_copy = [&]() -> std::optional<std::string> {
    before = read_patch_files_with(root, files, *repository, [&] { return settings.get(); });
    read = true;
    if (before.refused || before.unusual) return std::nullopt;
    if (auto written = write_copies(before, copy.path()); !written) {
      not_copied = std::move(written.error());
      return std::nullopt;
    }
    return std::string(patch);
  };
  // Made where it is held: `read` tells whether git ran on the copies (not run, it is never looked at).
  std::expected<GitApplyListingRun, std::string> run =
      repository && !copy.path().empty() ? run_git_apply_to_copy(*repository, copy.path(), read_and_copy)
                                         : std::expected<GitApplyListingRun, std::string>(std::unexpect);
  if (!read) {
    // Asked only where the repository was found, and so the settings are being read.
    const auto take = [&]() -> SettingsRead { return settings.valid() ? settings.get() : PatchGitSettings{}; };
    before = read_patch_files_with(root, files, std::move(repository), take);
    if (before.refused) return {};
    return check_on_copies(files, diffs, before, patch);
  }
  if (before.refused || before.unusual) return {};
  if (not_copied) return judge_copies(files, diffs, before, std::unexpected(std::move(*not_copied)));
  if (!run) return judge_copies(files, diffs, before, std::unexpected(std::move(run.error())));
  return judge_copies(files, diffs, before, copy_apply(std::move(*run), before, copy.path()));
}

// git's own check in the working copy passed where the copies told nothing: a path that was not
// copied, or copies that git refused. When a filter failed on the copies, the refusal names it.
std::string passed_only_in_working_copy(const PatchFilesBefore& before, const CopyCheck& copies) {
  if (before.unusual || !copies.copy_failed) return no_regular_file(before.unusual.value_or(before.paths.front()));
  // git names a smudge or clean command that fails, not always a long-running one ("the remote end
  // hung up unexpectedly"): a filter that applies to a patch path is what differs on the copies.
  auto filter = failed_filter_setting(copies.copy_failed->stderr_text, before.settings);
  if (!filter) filter = applying_filter(before);
  if (filter) {
    return fmt("{} fails on copies of the patch's files but not in the working copy, so what git would write cannot "
               "be held against the review: {}",
               filter_named(*filter), patch_apply_failure_detail(*copies.copy_failed));
  }
  return fmt("git refuses the patch on copies of its files but accepts it in the working copy, so what it would "
             "write cannot be held against the review: {}",
             patch_apply_failure_detail(*copies.copy_failed));
}

}  // namespace

std::expected<void, std::string> check_patch_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                      const fs::path& root, std::string_view patch) {
  return check_patch_as_shown(files, read_file_diffs(files), root, patch);
}

namespace {

// For the queue: the first file with a carriage return that git reports modified as it stands
// (only such a file can be one that git reads otherwise than it was committed), refused.
std::expected<void, std::string> check_files_unmodified(const PatchFilesBefore& before) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < before.paths.size(); ++i)
    if (before.states[i] && before.states[i]->bytes.find('\r') != std::string::npos) paths.push_back(before.paths[i]);
  if (paths.empty()) return {};
  auto modified = BV_TRY(first_path_git_reports_modified(before.repository, paths));
  if (!modified) return {};
  return std::unexpected(
      fmt("patch diff for {} names a file that git already reports modified (git reads its line endings otherwise "
          "than they were committed, as it can right after a checkout, or it holds changes of its own), and the run "
          "applies a patch only to a clean working tree: commit the file as git reads it (git add --renormalize -- {}) "
          "or stash its changes, then draft the patch again",
          echoed(*modified), echoed(*modified)));
}

}  // namespace

std::expected<void, std::string> check_patch_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                      const std::vector<FileDiff>& diffs, const fs::path& root,
                                                      std::string_view patch, ShownCheckFor purpose) {
  PatchFilesBefore before;
  CopyCheck copies = read_and_check_on_copies(files, diffs, root, patch, before);
  if (before.refused) return std::unexpected(*before.refused);
  if (copies.judged) {
    if (*copies.judged && purpose == ShownCheckFor::queue) return check_files_unmodified(before);
    return std::move(*copies.judged);
  }
  // git could not write the copies: it cannot write the working copy either, and tells why there.
  auto run = BV_TRY(run_git_apply_listing(before.repository, patch, true));
  if (run.output.exit_code != 0) {
    // Hunks that overlap or run past the file, or a deletion that keeps lines: the diff's own fault,
    // which git tells only as a patch that does not apply.
    if (auto layout = hunk_layout_refusal(files, before)) return std::unexpected(std::move(*layout));
    std::string told = patch_apply_failure_detail(explain_joined_patch_output(files, run.output));
    if (auto note = unanchored_hunk_note(files, before)) told += "\n" + *note;
    if (auto note = line_ending_note(files, before, run.output.stderr_text)) told += "\n" + *note;
    return std::unexpected(std::move(told));
  }
  return std::unexpected(passed_only_in_working_copy(before, copies));
}

std::expected<CheckedOn, std::string> check_patch_before_apply(const std::vector<ActiveTaskPatchFileChange>& files,
                                                               const PatchFilesBefore& before, std::string_view patch) {
  if (before.refused) return std::unexpected(*before.refused);
  CopyCheck copies = check_on_copies(files, read_file_diffs(files), before, patch);
  if (copies.judged) {
    BV_TRY(std::move(*copies.judged));
    return CheckedOn::copies;
  }
  // The apply run's own check refuses what git refuses here, and records why.
  auto run = BV_TRY(run_git_apply_listing(before.repository, patch, true));
  if (run.output.exit_code != 0) return CheckedOn::listing;
  return std::unexpected(passed_only_in_working_copy(before, copies));
}

}  // namespace bv
