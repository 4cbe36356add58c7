/*
 * Asks git how it treats a set of paths (attributes, filter drivers, ignore rules, modified state)
 * and converts file bytes to UTF-8 with iconv. The git queries read NUL-separated output and cut
 * it into groups of fields, whose size depends on the command. The functions share no state and
 * need no order of calls. Those that return std::expected report a failed run as an error, while
 * the other queries answer as if nothing had been found. Without a git_dir no query runs git.
 */
#include "desktop/active_task/checks/git_readings.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/git/git_process.hpp"

namespace bv {

namespace {

// Adds git's own error text to `what`; when that is blank `what` stands alone, so the message does
// not end in a bare colon.
std::string git_failure(std::string_view what, const git_detail::GitRun& run) {
  const std::string err(trim(git_detail::decode(run.stderr_bytes)));
  return err.empty() ? std::string(what) : fmt("{}: {}", what, err);
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> working_tree_encodings(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  if (!repository.git_dir || paths.empty()) return out;
  // The "--" marks where the attribute names end and the paths begin, whatever a path looks like.
  std::vector<std::string> args{"check-attr", "-z", "working-tree-encoding", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto run = git_detail::run_git(repository.workspace, std::move(args));
  constexpr std::string_view kFailed = "failed to read the working-tree-encoding of the patch's files";
  if (!run) return std::unexpected(fmt("{}: {}", kFailed, run.error().cause));
  if (!run->succeeded()) return std::unexpected(git_failure(kFailed, *run));
  // "{path}\0working-tree-encoding\0{value}\0" for each path, in order.
  const auto fields = git_detail::split_nul(run->stdout_bytes);
  // The path is taken by position, not from the output: the group at field 3 belongs to paths[1].
  // An incomplete last group is passed over, and the second bound keeps the index inside `paths`.
  for (size_t i = 0; i + 2 < fields.size() && i / 3 < paths.size(); i += 3) {
    const std::string_view value = fields[i + 2];
    // These are git's words for an attribute that has no value of its own, so none of them names
    // an encoding.
    if (value == "unspecified" || value == "unset" || value == "set") continue;
    out.emplace(paths[i / 3], std::string(value));
  }
  return out;
}

std::optional<std::string> filter_driver(const WorkspaceRepository& repository, const std::string& path) {
  if (!repository.git_dir) return std::nullopt;
  auto attr = git_detail::run_git(repository.workspace, {"check-attr", "-z", "filter", "--", path});
  if (!attr || !attr->succeeded()) return std::nullopt;
  // "{path}\0filter\0{value}\0"
  const auto fields = git_detail::split_nul(attr->stdout_bytes);
  if (fields.size() < 3) return std::nullopt;
  const std::string driver(fields[2]);
  if (driver == "unspecified" || driver == "unset" || driver == "set") return std::nullopt;
  // "filter.{driver}.{key}\n{value}\0" for each filter setting; git writes the key in lower case.
  auto config = git_detail::run_git(repository.workspace, {"config", "-z", "--get-regexp", "^filter\\."});
  if (!config || !config->succeeded()) return std::nullopt;
  for (const std::string_view entry : git_detail::split_nul(config->stdout_bytes)) {
    // Without a line feed this is npos, so the key below is the whole entry and the value is
    // empty, which the loop then passes over.
    const size_t line_feed = entry.find('\n');
    const std::string_view key = entry.substr(0, line_feed);
    const std::string_view value = line_feed == std::string_view::npos ? std::string_view() : entry.substr(line_feed + 1);
    // The dot at the end keeps driver "lf" from matching "filter.lfs.clean". The driver is
    // compared with its letter case, which git keeps in this part of a key.
    const std::string prefix = "filter." + driver + ".";
    if (!key.starts_with(prefix) || trim(value).empty()) continue;
    const std::string_view command = key.substr(prefix.size());
    if (command == "clean" || command == "smudge" || command == "process") return driver;
  }
  return std::nullopt;
}

std::expected<std::map<std::string, IgnoreRule>, std::string> ignore_rules_matching(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths) {
  std::map<std::string, IgnoreRule> out;
  if (!repository.git_dir || paths.empty()) return out;
  std::string input;
  // With -z git reads the paths up to each NUL, so one with a line feed in it stays whole;
  // standard input also keeps a long list off the command line.
  for (const auto& path : paths) input += path + '\0';
  auto run = git_detail::run_git(repository.workspace, {"check-ignore", "-v", "-z", "--stdin"}, std::move(input));
  constexpr std::string_view kFailed = "failed to read the ignore rules of the patch's files";
  if (!run) return std::unexpected(fmt("{}: {}", kFailed, run.error().cause));
  // Exit 1: no path is ignored.
  if (run->exit_code == 1) return out;
  if (!run->succeeded()) return std::unexpected(git_failure(kFailed, *run));
  // "{source}\0{line}\0{pattern}\0{path}\0" for each path a rule matches; a rule that begins with
  // "!" keeps its path.
  const auto fields = git_detail::split_nul(run->stdout_bytes);
  // The output has groups only for paths that a rule matches, so positions do not line up with
  // `paths` and the key has to come from git's own path field.
  for (size_t i = 0; i + 3 < fields.size(); i += 4) {
    if (fields[i + 2].starts_with('!')) continue;
    out.emplace(std::string(fields[i + 3]),
                IgnoreRule{std::string(fields[i + 2]), std::string(fields[i]), std::string(fields[i + 1])});
  }
  return out;
}

bool has_ident_attribute(const WorkspaceRepository& repository, const std::string& path) {
  if (!repository.git_dir) return false;
  auto attr = git_detail::run_git(repository.workspace, {"check-attr", "-z", "ident", "--", path});
  if (!attr || !attr->succeeded()) return false;
  // "{path}\0ident\0{value}\0"
  const auto fields = git_detail::split_nul(attr->stdout_bytes);
  // Only a plain `ident` gives "set"; "-ident" gives "unset" and "ident=x" gives "x", and both
  // count as false.
  return fields.size() >= 3 && fields[2] == "set";
}

// Unlike filter_driver, this does not look at the configuration, so a driver without any command
// is listed too. The order is that of first appearance.
std::vector<std::string> applying_filter_drivers(const WorkspaceRepository& repository,
                                                 const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  if (!repository.git_dir || paths.empty()) return out;
  std::vector<std::string> args{"check-attr", "-z", "filter", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto run = git_detail::run_git(repository.workspace, std::move(args));
  if (!run || !run->succeeded()) return out;
  // "{path}\0filter\0{value}\0" for each path.
  const auto fields = git_detail::split_nul(run->stdout_bytes);
  for (size_t i = 0; i + 2 < fields.size(); i += 3) {
    const std::string driver(fields[i + 2]);
    if (driver == "unspecified" || driver == "unset" || driver == "set") continue;
    if (std::find(out.begin(), out.end(), driver) == out.end()) out.push_back(driver);
  }
  return out;
}

std::optional<std::string> read_from_encoding(std::string_view bytes, std::string_view encoding) {
  std::string from(encoding);
  // The ending is looked for in lower case but cut from the name as given: "UTF-16LE-BOM" loses
  // its last six characters and becomes "UTF-16".
  const std::string lower = ascii_lower(from);
  // git's own names for UTF-16 and UTF-32 written with a byte order mark: read by the mark.
  for (const std::string_view order : {"le-bom", "be-bom"})
    if (lower.ends_with(order)) from = from.substr(0, from.size() - order.size());
  iconv_t conv = ::iconv_open("UTF-8", from.c_str());
  if (conv == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A first guess at the size, 36 bytes for 10 bytes of input; the loop doubles it when the output
  // does not fit.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t done = 0;
  bool ok = true;
  // iconv moves `in` and `in_left` past what it has converted, so after a resize the next round
  // goes on from there. `to` is worked out anew each round, because the resize can move the
  // buffer.
  while (in_left > 0) {
    char* to = out.data() + done;
    size_t out_left = out.size() - done;
    const size_t n = ::iconv(conv, &in, &in_left, &to, &out_left);
    done = out.size() - out_left;
    if (n != static_cast<size_t>(-1)) break;
    // Anything but a full buffer means the bytes do not read in this encoding: an invalid
    // sequence, or one cut off at the end of the input.
    if (errno != E2BIG) {
      ok = false;
      break;
    }
    out.resize(out.size() * 2);
  }
  ::iconv_close(conv);
  if (!ok || in_left != 0) return std::nullopt;
  // Cuts off the unused zero bytes. Empty input skips the loop and gives an empty text, not none.
  out.resize(done);
  return out;
}

std::expected<std::optional<std::string>, std::string> first_path_git_reports_modified(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths) {
  if (!repository.git_dir || paths.empty()) return std::nullopt;
  // Without renames every entry is a single field; a rename would add a second path, which the
  // loop below would read as an entry of its own.
  std::vector<std::string> args{"status", "--porcelain=v1", "-z", "--untracked-files=no", "--no-renames", "--"};
  // Keeps git from reading a "*" or "[" in a file name as a pattern.
  for (const auto& path : paths) args.push_back(":(literal)" + path);
  auto run = git_detail::run_git(repository.workspace, std::move(args));
  constexpr std::string_view kFailed = "failed to read the status of the patch's files";
  if (!run) return std::unexpected(fmt("{}: {}", kFailed, run.error().cause));
  if (!run->succeeded()) return std::unexpected(git_failure(kFailed, *run));
  // "XY {path from the top}\0" for each file; a worktree change shows in Y.
  for (const std::string_view entry : git_detail::split_nul(run->stdout_bytes)) {
    // "M  a.txt" is changed in the index only and is passed over; " M a.txt" counts. Four
    // characters are the least an entry can have: two letters, a space and a name.
    if (entry.size() < 4 || entry[1] == ' ') continue;
    const std::string_view name = entry.substr(3);
    // git names the file from the top of the work tree: with the prefix "app/", the entry
    // "app/x.c" answers to the path "x.c", which is returned in the caller's form.
    for (const auto& path : paths)
      if (name == repository.prefix + path) return path;
  }
  return std::nullopt;
}

}  // namespace bv
