/*
 * Answers two questions about a repository without starting Git: which filter drivers its own
 * configuration defines, and whether that configuration moves the work tree. Only plainly written
 * text is understood; anything else gives no answer or a refusal, so that the decision stays with
 * Git. The repository-level functions first require a workspace that holds its own repository,
 * judged mostly by the caller's path stamps, and then read "config" and "config.worktree". The
 * text functions walk a string line by line and touch no files.
 */
#include "automation/git_config_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/text.hpp"
#include "core/whole_file.hpp"

namespace bv {

namespace {

namespace fs = std::filesystem;
using Kind = PathStamp::Kind;

// More than any configuration a user writes; a larger file is left to Git.
constexpr std::uint64_t kConfigFileCap = 256 * 1024;

// Compares the ranges directly, so the locale plays no part and bytes above 0x7F are never
// letters.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Every byte that Git may skip before a statement, and a few more.
constexpr std::string_view kBlanks = " \t\r\v\f";

struct SectionHeader {
  std::string name;  // lower case
  std::optional<std::string> subsection;
};

// A section header from its "[" to the end of its line; none for anything but the plain forms.
std::optional<SectionHeader> plain_header(std::string_view line) {
  // `[Filter "Abc"] ; note` gives the name "filter" and the subsection "Abc": the name is folded
  // to lower case, the subsection keeps its case.
  SectionHeader header;
  size_t i = 1;
  while (i < line.size() && (ascii_alnum(line[i]) || line[i] == '-')) header.name += ascii_lower(line[i++]);
  if (i == line.size()) return std::nullopt;
  if (line[i] == ' ' || line[i] == '\t') {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size() || line[i] != '"') return std::nullopt;
    const size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // The text between the quotes is taken as it stands, which is right only without escapes; a
    // backslash or a control character therefore refuses the header.
    std::string_view subsection = line.substr(i + 1, close - i - 1);
    if (std::any_of(subsection.begin(), subsection.end(),
                    [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
      return std::nullopt;
    header.subsection = std::string(subsection);
    i = close + 1;
  }
  // A dotted form such as `[filter.abc]` ends up here too, since the name stops at the dot, and is
  // refused.
  if (i == line.size() || line[i] != ']') return std::nullopt;
  std::string_view rest = line.substr(i + 1);
  const size_t after = rest.find_first_not_of(kBlanks);
  // Only blanks or a comment may follow. In `[core] bare = true` the setting shares the header's
  // line, where the line-by-line readers would miss it, so the whole header is refused.
  if (after != std::string_view::npos && rest[after] != '#' && rest[after] != ';') return std::nullopt;
  return header;
}

bool environment_names_a_repository() {
  // Being set is enough, even to an empty value: with one of these, the repository Git uses may
  // not be the workspace's ".git".
  constexpr std::array<const char*, 4> names = {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE", "GIT_OBJECT_DIRECTORY"};
  return std::any_of(names.begin(), names.end(), [](const char* name) { return std::getenv(name) != nullptr; });
}

}  // namespace

bool workspace_holds_its_repository(const fs::path& workspace, const GitConfigStamp& stamp) {
  if (environment_names_a_repository()) return false;
  const fs::path git = workspace / ".git";
  // A ".git" that is a file points to a repository elsewhere, and a "commondir" entry means that
  // the shared parts, the configuration among them, live in another folder.
  if (stamp.git_dir.kind != Kind::directory || stamp.commondir.kind != Kind::missing) return false;
  if (stamp.objects.kind != Kind::directory || stamp.refs.kind != Kind::directory) return false;
  // On a folder, execute permission is the right to reach what is inside it.
  if (::access((git / "objects").c_str(), X_OK) != 0 || ::access((git / "refs").c_str(), X_OK) != 0) return false;
  const fs::path head = git / "HEAD";
  if (stamp.head.kind == Kind::symlink) {
    // `readlink` writes no terminating null byte, so the text is bounded by the returned length.
    std::array<char, 256> target{};
    const ssize_t n = ::readlink(head.c_str(), target.data(), target.size() - 1);
    // "refs/" has 5 characters. The test of `n` also catches the -1 of a failed call before it is
    // cast to an unsigned size.
    return n >= 5 && std::string_view(target.data(), static_cast<size_t>(n)).starts_with("refs/");
  }
  if (stamp.head.kind != Kind::file) return false;
  // The stamp said that this was a plain file; O_NOFOLLOW makes the open fail if a symbolic link
  // has taken its place since.
  auto text = read_whole_file(head.c_str(), {.open_flags = O_NOFOLLOW, .size_cap = 255});
  return text && head_text_names_a_repository(*text);
}

namespace {

// The drivers of one configuration file: none defined when it is missing, none at all (ask Git)
// when it cannot be read or holds what only Git may judge.
std::optional<std::vector<std::string>> file_filter_drivers(const fs::path& path, const PathStamp& stamp) {
  if (stamp.kind == Kind::missing) return std::vector<std::string>{};
  if (stamp.kind != Kind::file) return std::nullopt;
  auto text = read_whole_file(path.c_str(), {.size_cap = kConfigFileCap});
  if (!text) return std::nullopt;
  return config_text_filter_drivers(*text);
}

}  // namespace

// Collects each subsection name of a `[filter "name"]` header once, in order of first appearance.
// The settings below a header are not looked at, so a driver counts even when its section is
// empty. A single header that cannot be read plainly voids the whole answer, because it might
// define a driver.
std::optional<std::vector<std::string>> config_text_filter_drivers(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // Git skips a byte order mark
  std::vector<std::string> drivers;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its line end; then the rest of the text is consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Every line that could open a section is read as a header, a continued value's too.
    const size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos || line[start] != '[') continue;
    auto header = plain_header(line.substr(start));
    // An include can bring in drivers from files that are not read here, so the list could not be
    // complete.
    if (!header || header->name == "include" || header->name == "includeif") return std::nullopt;
    // A plain `[filter]` names no driver.
    if (header->name != "filter" || !header->subsection) continue;
    if (std::find(drivers.begin(), drivers.end(), *header->subsection) == drivers.end())
      drivers.push_back(std::move(*header->subsection));
  }
  return drivers;
}

namespace {

// The key of a setting's line (lower case) and its value as written after "=", up to a comment;
// none for a line that sets nothing.
struct PlainSetting {
  std::string key;
  std::optional<std::string_view> value;  // none: the key alone (true)
};
// `Bare = true ; note` gives the key "bare" and the value "true". A key alone gives no value,
// which differs from `bare =`, whose value is present but empty.
std::optional<PlainSetting> plain_setting(std::string_view line) {
  const size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos || line[start] == '#' || line[start] == ';') return std::nullopt;
  PlainSetting setting;
  size_t i = start;
  while (i < line.size() && (ascii_alnum(line[i]) || line[i] == '-')) setting.key += ascii_lower(line[i++]);
  if (setting.key.empty()) return std::nullopt;
  while (i < line.size() && kBlanks.find(line[i]) != std::string_view::npos) ++i;
  if (i == line.size() || line[i] == '#' || line[i] == ';') return setting;
  if (line[i] != '=') return std::nullopt;
  std::string_view value = line.substr(i + 1);
  // The cut ignores quotes, so `"a#b"` is shortened to `"a`. The quote that is left makes
  // `plain_false` decline such a value, so it is not misread.
  value = value.substr(0, value.find_first_of("#;"));
  const size_t first = value.find_first_not_of(kBlanks);
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  // When nothing but blanks was there, the search finds nothing and returns the largest size;
  // adding 1 wraps it to 0 and the value stays empty.
  value = value.substr(0, value.find_last_not_of(kBlanks) + 1);
  setting.value = value;
  return setting;
}

// Whether a plain boolean value reads false; none for a value only Git may read.
std::optional<bool> plain_false(std::string_view value) {
  if (value.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  std::string lower;
  for (char c : value) lower += ascii_lower(c);
  return lower.empty() || lower == "false" || lower == "no" || lower == "off" || lower == "0";
}

}  // namespace

// True when a `[core]` section sets "worktree" at all or sets "bare" to something other than
// false; none when the text needs Git to judge it. The scan goes on to the end after a match,
// since a later include or unclear header must still turn the answer into none.
std::optional<bool> config_text_moves_work_tree(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool in_core = false;
  bool moves = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) continue;
    if (line[start] == '[') {
      auto header = plain_header(line.substr(start));
      if (!header || header->name == "include" || header->name == "includeif") return std::nullopt;
      // Holds for the lines that follow, until the next header. A `[core "x"]` section is a
      // different one and does not count.
      in_core = header->name == "core" && !header->subsection;
      continue;
    }
    if (!in_core) continue;
    auto setting = plain_setting(line);
    if (!setting) continue;
    if (setting->key == "worktree") moves = true;
    if (setting->key == "bare") {
      if (!setting->value) {
        moves = true;
        continue;
      }
      auto is_false = plain_false(*setting->value);
      if (!is_false) return std::nullopt;
      // Once true it stays true: `bare = true` followed by `bare = false` still answers true,
      // although the later line would win in Git. That errs towards asking Git.
      moves = moves || !*is_false;
    }
  }
  return moves;
}

bool head_text_names_a_repository(std::string_view head) {
  if (head.starts_with("ref:")) {
    std::string_view name = head.substr(4);
    // If only blanks follow "ref:", the search returns the largest size; the minimum limits it to
    // the length, which leaves an empty name and the answer false.
    name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
    return name.starts_with("refs/");
  }
  // A detached HEAD holds an object name in hexadecimal. Only its first 40 characters are tested,
  // so a line end or a longer object name after them is accepted.
  if (head.size() < 40) return false;
  return std::all_of(head.begin(), head.begin() + 40,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// True only when it is certain that the work tree is the workspace folder. False also covers
// doubt, such as an unreadable file or an unclear setting, so it does not prove that the work tree
// is elsewhere.
bool repository_work_tree_is_its_folder(const fs::path& workspace, const GitConfigStamp& stamp) {
  if (!workspace_holds_its_repository(workspace, stamp)) return false;
  const fs::path git = workspace / ".git";
  const std::pair<const char*, const PathStamp*> files[] = {{"config", &stamp.config},
                                                            {"config.worktree", &stamp.worktree_config}};
  for (const auto& [name, file_stamp] : files) {
    if (file_stamp->kind == Kind::missing) continue;
    if (file_stamp->kind != Kind::file) return false;
    auto text = read_whole_file((git / name).c_str(), {.size_cap = kConfigFileCap});
    if (!text) return false;
    // The comparison is with an optional: both true and no answer differ from false, so doubt
    // refuses as well.
    if (config_text_moves_work_tree(*text) != false) return false;
  }
  return true;
}

// Gives the drivers of "config" first, then those that only "config.worktree" adds. The second
// file is read whether or not the first enables it, so the list can name a driver Git would not
// use. If either file gives no answer there is no partial list, because a caller could not tell
// that it was incomplete.
std::optional<std::vector<std::string>> read_repository_filter_drivers(const fs::path& workspace,
                                                                       const GitConfigStamp& stamp) {
  if (!workspace_holds_its_repository(workspace, stamp)) return std::nullopt;
  const fs::path git = workspace / ".git";
  auto drivers = file_filter_drivers(git / "config", stamp.config);
  if (!drivers) return std::nullopt;
  auto worktree = file_filter_drivers(git / "config.worktree", stamp.worktree_config);
  if (!worktree) return std::nullopt;
  for (std::string& driver : *worktree)
    if (std::find(drivers->begin(), drivers->end(), driver) == drivers->end()) drivers->push_back(std::move(driver));
  return drivers;
}

}  // namespace bv
