/*
 * Walks a folder tree depth first, without recursion, and collects its regular files with
 * language, size and modification time, leaving out skipped folders and ignored entries. The walk
 * first loads the rules found above the root, then keeps a stack of frames, one for each folder
 * being read, next to a stack of rule layers. Entering a folder lists it completely and adds its
 * layer; leaving it takes both off again. One path string is shared by all levels and cut back to
 * the length noted in the frame. Entries that vanish meanwhile are passed over, other errors on
 * entries end the walk, and so does reaching the file limit.
 */
#include "automation/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "automation/git_excludes.hpp"
#include "automation/ignore.hpp"
#include "automation/languages.hpp"
#include "core/json.hpp"
#include "core/whole_file.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Folders deeper than this are read whole and closed at once, so a deep tree never runs out of
// file descriptors; their entries are then reached through paths relative to the root.
constexpr std::size_t kMaxOpenDirs = 64;

// The error of an ignore or Git file that is no regular file (a pipe, a device, a socket).
constexpr int kNotRegularFile = -1;

// The marker value cannot clash with a system error, because errno values are positive.
std::string system_error_text(int err) {
  return err == kNotRegularFile ? "not a regular file" : std::strerror(err);
}

// Covers an entry that changed after its folder was listed: it is gone, a path component is no
// longer a folder, or a link now stands where links are not followed.
bool is_vanished(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// The difference matters above the root, where Missing is normal and Failed ends the scan.
enum class ReadStatus { Ok, Missing, Failed };

// Reads a whole regular file (a link is followed to one); `err` holds errno on failure, EISDIR
// or kNotRegularFile for what is no regular file. A named pipe, a device or a socket is never
// read (core/whole_file.hpp): an ignore file of a cloned or unpacked folder that is a pipe, or a
// link to /dev/zero, would otherwise hold the scan forever or fill the memory.
ReadStatus read_file_at(int dir_fd, const char* name, std::string& out, int& err) {
  auto bytes = read_whole_file(name, {.dir_fd = dir_fd});
  if (bytes) {
    out = std::move(*bytes);
    return ReadStatus::Ok;
  }
  const WholeFileError& e = bytes.error();
  // A folder gets EISDIR instead of the marker, so a folder named ".gitignore" is not reported
  // among the irregular ignore files.
  if (e.step == WholeFileError::Step::not_regular) {
    err = e.directory ? EISDIR : kNotRegularFile;
    return ReadStatus::Failed;
  }
  err = e.err;
  // Only a failure to open can mean Missing; the same error number from a later step is a failure.
  return e.step == WholeFileError::Step::open && is_vanished(err) ? ReadStatus::Missing : ReadStatus::Failed;
}

// AT_FDCWD affects relative paths alone; an absolute path ignores it.
ReadStatus read_file(const fs::path& path, std::string& out, int& err) {
  return read_file_at(AT_FDCWD, path.c_str(), out, err);
}

// Line ends and blanks are cut at the back but just blanks at the front; tabs stay on both sides.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// The "info/exclude" file of the repository whose top folder is `dir` (which holds ".git"): the
// ".git" folder's, or for a ".git" file ("gitdir: ..." of a linked worktree or a submodule) the
// one of the common Git folder.
std::optional<fs::path> exclude_file_of(const fs::path& dir) {
  fs::path dot_git = dir / ".git";
  struct stat st {};
  // stat follows links, so a ".git" that links to a folder is treated as that folder.
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git / "info" / "exclude";
  std::string text;
  int err = 0;
  if (read_file(dot_git, text, err) != ReadStatus::Ok) return std::nullopt;
  std::string line = trim(text.substr(0, text.find('\n')));
  if (!line.starts_with("gitdir:")) return std::nullopt;
  fs::path git_dir = trim(std::string_view(line).substr(7));
  // A relative path counts from the folder that holds the ".git" file. For /src/w with "gitdir:
  // ../main/.git/worktrees/w" and a commondir of "../..", the result leads to
  // /src/main/.git/info/exclude.
  if (git_dir.is_relative()) git_dir = dir / git_dir;
  std::string common;
  // Without a readable "commondir" the Git folder is its own common folder, and its exclude file
  // is used.
  if (read_file(git_dir / "commondir", common, err) == ReadStatus::Ok) {
    fs::path common_dir = trim(common);
    if (common_dir.is_relative()) common_dir = git_dir / common_dir;
    return common_dir / "info" / "exclude";
  }
  return git_dir / "info" / "exclude";
}

// The rules must have at least one problem, since the first is read unchecked.
std::string first_problem(const fs::path& file, const IgnoreRules& rules) {
  const IgnoreProblem& p = rules.problems().front();
  return file.string() + ": line " + std::to_string(p.line) + ": " + p.message;
}

// The ignore files that apply below one folder.
struct Layer {
  std::unique_ptr<IgnoreRules> dot_ignore;  // ".ignore"
  std::unique_ptr<IgnoreRules> gitignore;   // ".gitignore" (only inside a repository)
  std::unique_ptr<IgnoreRules> exclude;     // "info/exclude" when the folder is a repository top
  bool repo_top = false;                    // the folder holds ".git"
  // Tells path_for which of the next two fields is in use.
  bool above_root = false;
  std::string prefix;       // above the root: the path from this folder to the root, plus "/"
  std::size_t rel_len = 0;  // at or below the root: length of the folder's path in `rel`
};

// Holds an offset instead of a pointer, because the string of names may move while the folder is
// still being listed.
struct Listed {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  unsigned char type = DT_UNKNOWN;
};

// Frames are reused for later folders at the same depth, so their buffers keep the memory they
// have grown to.
struct Frame {
  DIR* dir = nullptr;  // keeps the folder open while its entries are handled
  int fd = -1;         // dirfd(dir), or -1 when the folder was closed early
  std::string names;   // the entries' names, each followed by a NUL
  std::vector<Listed> entries;
  std::size_t next = 0;
  // Length of this folder's path in the shared path string, 0 for the root.
  std::size_t rel_len = 0;
  bool in_repo = false;
  // Number of layers before this folder added its own; leaving the folder cuts the stack back to
  // it.
  std::size_t layers_before = 0;

  std::string_view name(const Listed& e) const {
    return std::string_view(names).substr(e.offset, e.length);
  }
  // Can go straight to system calls because of the NUL stored after each name.
  const char* c_name(const Listed& e) const { return names.c_str() + e.offset; }
  // closedir also closes the descriptor, so fd is only reset. A second call does nothing, which
  // matters for frames closed early and popped later.
  void close() {
    if (dir != nullptr) ::closedir(dir);
    dir = nullptr;
    fd = -1;
  }
};

// Made for a single run. It keeps a reference to the options, which must outlive it.
class Walker {
 public:
  Walker(fs::path root, const WalkOptions& options) : root_(std::move(root)), options_(options) {}
  ~Walker() {
    // After an error or at the file limit, folders are still open. Frames from depth_ on were
    // closed when they were popped.
    for (std::size_t i = 0; i < depth_; ++i) frames_[i].close();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  std::expected<WorkspaceFileWalk, WalkError> run();

 private:
  std::optional<WalkError> add_layers_above_root();
  // Opens and lists a folder and pushes its frame; false with `error_` unset when the folder
  // vanished.
  bool push_frame(int at_fd, const char* at_name, bool parent_in_repo);
  void pop_frame();
  void load_layer(Frame& frame, bool has_git);
  bool ignored(std::string_view rel, std::string_view name, bool is_dir);
  // The returned view may point into scratch_ and holds only until the next call.
  std::string_view path_for(const Layer& layer, const IgnoreRules& rules, std::string_view rel,
                            std::string_view name);
  const IgnoreRules* global_rules();
  fs::path absolute(std::string_view rel) const {
    return rel.empty() ? root_ : root_ / fs::path(std::string(rel));
  }
  // The root's descriptor stays open for the whole walk, since frames are closed early only beyond
  // kMaxOpenDirs.
  int root_fd() const { return frames_[0].fd; }

  fs::path root_;
  const WalkOptions& options_;
  // Does not shrink when folders are left; depth_ says how many frames are in use.
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::vector<Layer> layers_;
  std::string rel_;
  std::string scratch_;
  std::optional<WalkError> error_;
  bool root_in_repo_ = false;
  bool global_loaded_ = false;
  std::unique_ptr<IgnoreRules> global_;
  std::vector<std::string> irregular_ignore_files_;
};

const IgnoreRules* Walker::global_rules() {
  // The flag is set before reading, so a missing or unreadable file is tried once and not again
  // for each entry.
  if (!global_loaded_) {
    global_loaded_ = true;
    if (options_.global_excludes) {
      std::string text;
      int err = 0;
      if (read_file(*options_.global_excludes, text, err) == ReadStatus::Ok) {
        global_ = std::make_unique<IgnoreRules>(IgnoreRules::parse(text));
      }
    }
  }
  return global_ && !global_->empty() ? global_.get() : nullptr;
}

std::optional<WalkError> Walker::add_layers_above_root() {
  std::vector<fs::path> ancestors;
  // For /a/b this gathers /a and then "/", whose parent is itself; reversed, the chain runs "/",
  // /a.
  for (fs::path p = root_.parent_path();; p = p.parent_path()) {
    ancestors.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (root_ == root_.parent_path()) ancestors.clear();  // the root is "/"
  // Farthest first.
  std::vector<fs::path> chain(ancestors.rbegin(), ancestors.rend());

  auto has_git = [](const fs::path& dir) {
    struct stat st {};
    return ::stat((dir / ".git").c_str(), &st) == 0;
  };
  // The nearest repository top at or above the root decides which ".gitignore" files apply.
  std::optional<std::size_t> repo_top;
  // When the root is a repository top itself, repo_top stays empty: no ".gitignore" above applies,
  // while ".ignore" files above still do.
  if (!has_git(root_)) {
    for (std::size_t i = chain.size(); i-- > 0;) {
      if (has_git(chain[i])) {
        repo_top = i;
        break;
      }
    }
  }

  // Above the root an unreadable file or a line with a problem ends the scan, unlike in
  // load_layer, which carries on.
  auto load = [](const fs::path& file,
                 std::unique_ptr<IgnoreRules>& out) -> std::optional<WalkError> {
    std::string text;
    int err = 0;
    ReadStatus status = read_file(file, text, err);
    if (status == ReadStatus::Missing) return std::nullopt;
    if (status == ReadStatus::Failed) {
      return WalkError{WalkError::Kind::Scan, file.string() + ": " + system_error_text(err)};
    }
    auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(text));
    if (!rules->problems().empty())
      return WalkError{WalkError::Kind::Scan, first_problem(file, *rules)};
    if (!rules->empty()) out = std::move(rules);
    return std::nullopt;
  };

  for (std::size_t i = 0; i < chain.size(); ++i) {
    const fs::path& dir = chain[i];
    Layer layer;
    layer.above_root = true;
    // With the root /a/b/c and the folder /a this gives "b/c/", so the entry x.txt is matched
    // there as "b/c/x.txt".
    std::string relative = root_.lexically_relative(dir).generic_string();
    layer.prefix = relative + "/";
    if (auto e = load(dir / ".ignore", layer.dot_ignore)) return e;
    // The chain starts farthest away, so indexes from repo_top on lie inside the repository. If /a
    // is the top in "/", /a, /a/b, the files of /a and /a/b are read and the one in "/" is not.
    if (repo_top && i >= *repo_top) {
      if (auto e = load(dir / ".gitignore", layer.gitignore)) return e;
    }
    if (repo_top && i == *repo_top) {
      layer.repo_top = true;
      if (auto exclude = exclude_file_of(dir)) {
        if (auto e = load(*exclude, layer.exclude)) return e;
      }
    }
    // A repository top is kept even without rules of its own, because ignored() asks the global
    // rules there and stops.
    if (layer.dot_ignore || layer.gitignore || layer.exclude || layer.repo_top) {
      layers_.push_back(std::move(layer));
    }
  }
  root_in_repo_ = repo_top.has_value();
  return std::nullopt;
}

bool Walker::push_frame(int at_fd, const char* at_name, bool parent_in_repo) {
  // The root may be a link; below it O_NOFOLLOW refuses a link that has taken the folder's place
  // since the listing.
  int fd =
      ::openat(at_fd, at_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth_ > 0 ? O_NOFOLLOW : 0));
  if (fd < 0) {
    int err = errno;
    // A missing root is an error, a missing folder below it is not.
    if (depth_ > 0 && is_vanished(err)) return false;
    error_ =
        WalkError{WalkError::Kind::Scan, absolute(rel_).string() + ": " + system_error_text(err)};
    return false;
  }
  // On success the stream owns the descriptor; on failure it is still ours and is closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    error_ =
        WalkError{WalkError::Kind::Scan, absolute(rel_).string() + ": " + system_error_text(err)};
    return false;
  }
  // This may move all the frames, so a reference to a frame taken before the call must not be used
  // after it.
  if (frames_.size() <= depth_) frames_.emplace_back();
  Frame& frame = frames_[depth_];
  frame.dir = dir;
  frame.fd = fd;
  frame.names.clear();
  frame.entries.clear();
  frame.next = 0;
  frame.rel_len = rel_.size();
  frame.layers_before = layers_.size();
  // Raised before the listing, so that the destructor closes this folder if reading it fails.
  ++depth_;

  bool has_git = false;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        error_ = WalkError{WalkError::Kind::Scan,
                           absolute(rel_).string() + ": " + system_error_text(errno)};
        return false;
      }
      break;
    }
    std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    if (name == ".git") {
      has_git = true;
      if (ent->d_type == DT_LNK) {  // a link counts only when it leads somewhere
        struct stat st {};
        has_git = ::fstatat(fd, ".git", &st, 0) == 0;
      }
    }
    frame.entries.push_back({static_cast<std::uint32_t>(frame.names.size()),
                             static_cast<std::uint32_t>(name.size()), ent->d_type});
    frame.names += name;
    frame.names += '\0';
  }
  frame.in_repo = has_git || parent_in_repo;
  load_layer(frame, has_git);
  // Comes after load_layer, which reads the ignore files through the descriptor. The root is depth
  // 1, so the folder at depth 65 is the first to be closed at once.
  if (depth_ > kMaxOpenDirs) frame.close();
  return true;
}

void Walker::load_layer(Frame& frame, bool has_git) {
  bool has_ignore = false;
  bool has_gitignore = false;
  for (const Listed& e : frame.entries) {
    std::string_view name = frame.name(e);
    if (name == ".ignore") has_ignore = true;
    if (name == ".gitignore") has_gitignore = true;
  }
  // Outside a repository a ".gitignore" has no effect and is not even opened.
  if (!has_ignore && !(has_gitignore && frame.in_repo) && !has_git) return;

  // A Git ignore file that is there but is no regular file is noted for the scan.
  auto note_irregular = [&](ReadStatus status, int err, const fs::path& shown) {
    if (status == ReadStatus::Failed && err == kNotRegularFile)
      irregular_ignore_files_.push_back(relative_path_text(shown.native()));
  };
  // Parse problems are not looked at here, and a failed read just leaves the rules out.
  auto load = [&](const char* name, std::unique_ptr<IgnoreRules>& out) {
    std::string text;
    int err = 0;
    const ReadStatus status = read_file_at(frame.fd, name, text, err);
    if (std::string_view(name) == ".gitignore")
      note_irregular(status, err, rel_.empty() ? fs::path(name) : fs::path(rel_) / name);
    if (status != ReadStatus::Ok) return;
    auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(text));
    if (!rules->empty()) out = std::move(rules);
  };
  Layer layer;
  layer.rel_len = frame.rel_len;
  layer.repo_top = has_git;
  if (has_ignore) load(".ignore", layer.dot_ignore);
  if (has_gitignore && frame.in_repo) load(".gitignore", layer.gitignore);
  if (has_git) {
    if (auto exclude = exclude_file_of(absolute(rel_))) {
      std::string text;
      int err = 0;
      const ReadStatus status = read_file(*exclude, text, err);
      // An exclude file inside the root is shown relative to it, such as "sub/.git/info/exclude";
      // one outside, as with a linked worktree, is shown with the path it was found by.
      const fs::path inside = exclude->lexically_relative(root_);
      note_irregular(status, err, inside.empty() || *inside.begin() == ".." ? *exclude : inside);
      if (status == ReadStatus::Ok) {
        auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(text));
        if (!rules->empty()) layer.exclude = std::move(rules);
      }
    }
  }
  layers_.push_back(std::move(layer));
}

void Walker::pop_frame() {
  Frame& frame = frames_[depth_ - 1];
  frame.close();
  // Takes off this folder's layer, if it added one, so its rules do not reach the siblings.
  layers_.resize(frame.layers_before);
  --depth_;
  if (depth_ > 0) rel_.resize(frames_[depth_ - 1].rel_len);
}

std::string_view Walker::path_for(const Layer& layer, const IgnoreRules& rules,
                                  std::string_view rel, std::string_view name) {
  // Most of the path work is saved when the bare name is enough for these rules.
  if (!rules.needs_full_path()) return name;
  if (layer.above_root) {
    scratch_.assign(layer.prefix);
    scratch_ += rel;
    return scratch_;
  }
  // For the layer of "src" (length 3) and the entry "src/a/b.c" the result is "a/b.c"; the 1 skips
  // the slash.
  return layer.rel_len == 0 ? rel : rel.substr(layer.rel_len + 1);
}

// The ".ignore" files of all levels are asked before any Git rule, the nearest layer first. The
// first match decides, also when it keeps the entry: a ".ignore" at the root that keeps a file
// overrules a ".gitignore" right beside that file.
bool Walker::ignored(std::string_view rel, std::string_view name, bool is_dir) {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (!it->dot_ignore) continue;
    IgnoreMatch m = it->dot_ignore->match(path_for(*it, *it->dot_ignore, rel, name), is_dir);
    if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
  }
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (it->gitignore) {
      IgnoreMatch m = it->gitignore->match(path_for(*it, *it->gitignore, rel, name), is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    // The exclude file and the global rules belong to the repository as a whole, so they are asked
    // only at its top, after the ".gitignore" files below and at it.
    if (!it->repo_top) continue;
    if (it->exclude) {
      IgnoreMatch m = it->exclude->match(path_for(*it, *it->exclude, rel, name), is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    if (const IgnoreRules* global = global_rules()) {
      IgnoreMatch m = global->match(path_for(*it, *global, rel, name), is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    break;  // rules of an enclosing repository do not reach into this one
  }
  return false;
}

std::expected<WorkspaceFileWalk, WalkError> Walker::run() {
  if (root_.is_relative()) root_ = fs::absolute(root_);
  root_ = root_.lexically_normal();
  // "/w/" has an empty last component, and its parent is "/w" itself. Without this step the root
  // would appear among its own ancestors.
  if (!root_.has_filename() && root_ != root_.root_path()) root_ = root_.parent_path();
  frames_.reserve(kMaxOpenDirs + 1);
  if (auto e = add_layers_above_root()) return std::unexpected(std::move(*e));

  WorkspaceFileWalk out;
  // The cap keeps a very large limit from reserving memory that a small tree would not need.
  std::size_t expected = std::min<std::size_t>(options_.max_files, 4096);
  out.files.reserve(expected);
  out.fingerprint_entries.reserve(expected);
  rel_.clear();
  if (!push_frame(AT_FDCWD, root_.c_str(), root_in_repo_)) {
    if (error_) return std::unexpected(std::move(*error_));
    out.irregular_ignore_files = std::move(irregular_ignore_files_);
    return out;
  }

  while (depth_ > 0) {
    Frame& frame = frames_[depth_ - 1];
    if (frame.next == frame.entries.size()) {
      pop_frame();
      continue;
    }
    // A copy, as frame may be moved when a subfolder is pushed.
    const Listed entry = frame.entries[frame.next++];
    std::string_view name = frame.name(entry);
    // The string may still hold the previous entry, so it is cut to the folder first: "src/old.c"
    // becomes "src" and then "src/a.c". At the root no slash is added.
    rel_.resize(frame.rel_len);
    if (frame.rel_len > 0) rel_ += '/';
    rel_ += name;
    // Entries of a folder closed early are reached from the root.
    int at_fd = frame.fd >= 0 ? frame.fd : root_fd();
    const char* at_name = frame.fd >= 0 ? frame.c_name(entry) : rel_.c_str();

    unsigned char type = entry.type;
    struct stat st {};
    bool have_stat = false;
    // Some file systems do not report the type in the listing, so it is asked for here, without
    // following links.
    if (type == DT_UNKNOWN) {
      if (::fstatat(at_fd, at_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        if (is_vanished(err)) continue;
        return std::unexpected(WalkError{WalkError::Kind::Scan,
                                         absolute(rel_).string() + ": " + system_error_text(err)});
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    bool is_dir = type == DT_DIR;
    // Comes before the ignore rules, so no rule can bring a skipped folder back. An ignored folder
    // is not entered either, and nothing below it is looked at.
    if (is_dir && is_skipped_dir(name, true)) continue;
    if (!layers_.empty() && ignored(rel_, name, is_dir)) continue;

    // Tested before adding, so a limit of 2 with exactly two files leaves reached false. Any
    // further entry that is not ignored sets it, even a link or an empty folder.
    if (out.files.size() >= options_.max_files) {
      out.reached = true;
      break;
    }
    if (is_dir) {
      bool in_repo = frame.in_repo;
      // False without an error means that the folder vanished, and the walk goes on with the next
      // entry.
      if (!push_frame(at_fd, at_name, in_repo) && error_)
        return std::unexpected(std::move(*error_));
      continue;
    }
    // Links, pipes, sockets and devices end here: they are neither listed nor followed.
    if (type != DT_REG) continue;

    if (!have_stat && ::fstatat(at_fd, at_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      if (is_vanished(err)) continue;
      return std::unexpected(WalkError{WalkError::Kind::Read, system_error_text(err)});
    }
    // The type from the listing may be out of date by now, so the fresh one decides.
    if (!S_ISREG(st.st_mode)) continue;

    // Times before 1970 become 0, as the value is built without a sign. 2 seconds and 5
    // nanoseconds give 2000000005.
    FileTimeNanos modified = 0;
    if (st.st_mtim.tv_sec >= 0) {
      modified = static_cast<FileTimeNanos>(st.st_mtim.tv_sec) * 1'000'000'000u +
                 static_cast<FileTimeNanos>(st.st_mtim.tv_nsec);
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    std::string path = relative_path_text(rel_);
    std::optional<std::string> language;
    if (auto lang = language_for_file_name(name)) language = std::string(*lang);
    // Copies the path, so it must come before the next line, which moves it away.
    out.fingerprint_entries.push_back({path, size, modified});
    out.files.push_back({std::move(path), std::move(language), size});
  }
  out.irregular_ignore_files = std::move(irregular_ignore_files_);
  return out;
}

}  // namespace

std::string WalkError::message() const {
  return (kind == Kind::Scan ? "failed to scan workspace: " : "failed to read workspace: ") +
         detail;
}

WalkOptions default_walk_options() {
  WalkOptions options;
  options.global_excludes = global_excludes_path(git_user_environment());
  return options;
}

std::expected<WorkspaceFileWalk, WalkError> collect_files(const fs::path& root) {
  // The temporary options live until this call returns, which is as long as the walker refers to
  // them.
  return collect_files(root, default_walk_options());
}

std::expected<WorkspaceFileWalk, WalkError> collect_files(const fs::path& root,
                                                          const WalkOptions& options) {
  Walker walker(root, options);
  return walker.run();
}

bool is_skipped_dir(std::string_view name, bool is_directory) {
  if (!is_directory) return false;
  // The comparison is exact, including upper and lower case, and a plain file with such a name is
  // not skipped.
  for (std::string_view skipped : kSkippedDirNames) {
    if (name == skipped) return true;
  }
  return false;
}

// Makes the text for the results; system calls use the raw bytes. Plain ASCII without a backslash
// is returned unchanged, and `a\b.txt` becomes "a/b.txt".
std::string relative_path_text(std::string_view raw) {
  bool plain = true;
  for (char c : raw) {
    // Where char is signed, bytes from 0x80 up are negative and would slip past the comparison
    // without the cast.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') {
      plain = false;
      break;
    }
  }
  std::string text = plain ? std::string(raw) : json::lossy_utf8(raw);
  if (!plain) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  return text;
}

}  // namespace bv
