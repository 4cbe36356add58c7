/*
 * Reads the git settings that bear on how a patch's files are read and written, finds the relative
 * file names in them, and traces a filter failure back to its setting. read_patch_git_settings
 * keeps what it read for the life of the process and gives it out again while the environment, the
 * trust and the configuration files stay the same. Its result is what setting_names takes, whose
 * list in turn serves setting_outside_top and linked_names. The kept settings are the only shared
 * state; one mutex guards them, and it is not held while git runs.
 */
#include "desktop/active_task/checks/git_settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/format.hpp"
#include "core/text.hpp"
#include "automation/git_runner.hpp"
#include "desktop/git/git_process.hpp"

namespace bv {

namespace {

// Drops any earlier entry of the same driver and key first, so the last value listed wins, as it
// does in git. That holds for a blank value too: a clean command followed by an empty one leaves
// the driver without a clean command.
void set_filter(std::vector<FilterCommand>& filters, std::string driver, std::string key, std::string_view value) {
  std::erase_if(filters, [&](const FilterCommand& f) { return f.driver == driver && f.key == key; });
  // An empty command is none: git runs no filter for it.
  if (!trim(value).empty()) filters.push_back({std::move(driver), std::move(key), std::string(value)});
}

// The words of a shell command, unquoted; a word whose value the shell works out (a `$` or a
// backquote outside single quotes) is left out, as are the shell's operators.
std::vector<std::string> shell_words(std::string_view command) {
  // The command `tools/f "$HOME/a" 'b c'` gives "tools/f" and "b c": the middle word is dropped
  // because of its `$`.
  std::vector<std::string> words;
  std::string word;
  // `in_word` tells an empty quoted word from no word at all; `worked_out` drops the whole word,
  // not just the part with the `$`.
  bool in_word = false, worked_out = false;
  const auto end_word = [&] {
    if (in_word && !worked_out) words.push_back(word);
    word.clear();
    in_word = worked_out = false;
  };
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '<' ||
        c == '>') {
      end_word();
    } else if (c == '\'') {
      in_word = true;
      // Nothing is special between single quotes. If the closing one is missing, the rest of the
      // command belongs to the word and the loop ends.
      const size_t close = command.find('\'', i + 1);
      word += command.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      i = close == std::string_view::npos ? command.size() : close;
    } else if (c == '"') {
      in_word = true;
      // Stops with `i` on the closing quote, which the outer loop then steps over. A character
      // after a backslash is taken as it stands, so an escaped `$` does not mark the word as
      // worked out.
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        else if (command[i] == '$' || command[i] == '`') worked_out = true;
        word += command[i];
      }
    } else if (c == '\\' && i + 1 < command.size()) {
      in_word = true;
      // A backslash at the very end has no character to take and falls to the branch below, which
      // keeps it.
      word += command[++i];
    } else {
      in_word = true;
      if (c == '$' || c == '`') worked_out = true;
      word += c;
    }
  }
  end_word();
  return words;
}

// The folders and file of a relative name, "." and empty ones passed over and ".." taken back;
// none when the name leaves the folder it is found from.
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  // "a/./b/../c" gives "a" and "c". "a/../../b" gives none: the second ".." finds nothing to take
  // back, whatever follows it.
  std::vector<std::string> parts;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// Rules out names that do not start from the folder git runs in: a full path, one in a home
// folder, and git's own "%(prefix)/" form.
bool relative_name(std::string_view name) {
  return !name.empty() && !name.starts_with('/') && !name.starts_with('~') && !name.starts_with("%(prefix)/");
}

// The command quoted after `lead` on `line` ("external filter '{command}' failed"): up to the
// line's last quote.
std::optional<std::string> quoted_after(std::string_view line, std::string_view lead) {
  const size_t at = line.find(lead);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + lead.size());
  // The last quote and not the first, since the command can hold quotes itself: from "external
  // filter 'sed 's/a/b/'' failed" this takes the whole of sed 's/a/b/'. An empty command gives
  // none.
  const size_t close = rest.rfind('\'');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return std::string(rest.substr(0, close));
}

}  // namespace

// Entries are taken in the order listed and a later one replaces an earlier one, so the listing
// has to come in the order git reads its files.
PatchGitSettings parse_patch_git_settings(std::string_view listing) {
  PatchGitSettings out;
  for (const std::string_view entry : git_detail::split_nul(listing)) {
    const size_t line_feed = entry.find('\n');
    const std::string_view key = entry.substr(0, line_feed);
    // A key without a value is a boolean set to true.
    const std::string value(line_feed == std::string_view::npos ? std::string_view("true") : entry.substr(line_feed + 1));
    const std::string lower = ascii_lower(key);
    if (lower == "core.attributesfile") out.attributes_file = value;
    else if (lower == "core.filemode") out.file_mode = value;
    else if (lower == "core.symlinks") out.symlinks = value;
    else if (lower == "core.ignorecase") out.ignore_case = value;
    else if (lower.starts_with("include.") || lower.starts_with("includeif.")) out.includes = true;
    else if (lower.starts_with("filter.")) {
      // "filter.{driver}.{key}": the driver keeps its letter case.
      const size_t dot = key.rfind('.');
      // The last dot ends the driver, which can hold dots itself: "filter.a.b.clean" gives "a.b".
      // The driver starts at 7, after "filter.", so a last dot at 6 ("filter.clean") or 7
      // ("filter..clean") leaves no driver.
      if (dot <= 7) continue;
      const std::string name = ascii_lower(key.substr(dot + 1));
      if (name == "clean" || name == "smudge" || name == "process")
        set_filter(out.filters, std::string(key.substr(7, dot - 7)), name, value);
    }
  }
  return out;
}

namespace {

// How a configuration file stands: none where nothing does.
struct FileStamp {
  bool present = false;
  bool regular = false;
  // These show a file that was replaced by another one of the same size and time.
  unsigned long long device = 0, inode = 0;
  long long size = 0, modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

FileStamp stamp_file(const std::filesystem::path& path) {
  struct stat st {};
  // Follows a symbolic link, so the stamp is that of the file it leads to. Any failure gives the
  // same stamp as a file that is not there.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {.present = true,
          .regular = S_ISREG(st.st_mode),
          .device = static_cast<unsigned long long>(st.st_dev),
          .inode = static_cast<unsigned long long>(st.st_ino),
          .size = static_cast<long long>(st.st_size),
          .modified_ns = nanoseconds(st.st_mtim),
          .changed_ns = nanoseconds(st.st_ctim)};
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one get different texts and so lead to different keys.
  return value ? fmt("{}={}", name, value) : fmt("{} unset", name);
}

// What git's reading of the settings depends on beyond the files: the repository, its trust (an
// untrusted one has its filters emptied) and the environment that names or gives settings.
std::string settings_key(const WorkspaceRepository& repository) {
  // Asked anew at each call, so settings read under one trust are not given out under the other.
  // Without a trust function the repository counts as untrusted. The caller has to make sure that
  // git_dir is set.
  const GitWorkspaceTrust trust = GitTrustScope::current();
  std::string key = fmt("{}\n{}\n{}", repository.git_dir->string(), repository.workspace.string(),
                        trust && trust(repository.workspace) ? "trusted" : "untrusted");
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                           "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_DIR"})
    key += "\n" + env_text(name);
  size_t count = 0;
  // A text that does not start with a number leaves the count at 0, and no pairs are added.
  if (const char* text = std::getenv("GIT_CONFIG_COUNT")) std::from_chars(text, text + std::strlen(text), count);
  for (size_t i = 0; i < count && i < 1000; ++i)
    key += "\n" + env_text(fmt("GIT_CONFIG_KEY_{}", i).c_str()) + "\n" + env_text(fmt("GIT_CONFIG_VALUE_{}", i).c_str());
  return key;
}

// The configuration files git reads for the repository, the system's and the user's among them; a
// linked worktree's "commondir" too (its presence keeps nothing).
std::vector<std::filesystem::path> config_files(const WorkspaceRepository& repository) {
  std::vector<std::filesystem::path> out;
  const auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  if (!env("GIT_CONFIG_NOSYSTEM")) out.emplace_back(env("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"));
  // This variable takes the place of both user files, so those are then left out.
  if (auto global = env("GIT_CONFIG_GLOBAL")) {
    out.emplace_back(*global);
  } else {
    const std::string home = env("HOME").value_or("");
    out.emplace_back(env("XDG_CONFIG_HOME").value_or(home + "/.config") + "/git/config");
    out.emplace_back(home + "/.gitconfig");
  }
  out.push_back(*repository.git_dir / "config");
  out.push_back(*repository.git_dir / "config.worktree");
  // Has to stay last: read_patch_git_settings looks at the last stamp to tell whether this file is
  // there.
  out.push_back(*repository.git_dir / "commondir");
  return out;
}

// Keeps the order of `files`, because two stampings are compared entry by entry.
std::vector<FileStamp> stamp_files(const std::vector<std::filesystem::path>& files) {
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const auto& file : files) out.push_back(stamp_file(file));
  return out;
}

// Changed at least three seconds (far beyond the granularity of file times) before `began`.
bool settled(const FileStamp& file, long long began_ns) {
  // A second write soon after the first can leave the file times as they were, so a recent change
  // cannot be trusted to show a later one. If the reading began at second 10, a change at second 7
  // is settled and one at second 8 is not.
  constexpr long long kSettledNs = 3'000'000'000LL;
  return !file.present || (file.regular && file.changed_ns <= began_ns - kSettledNs &&
                           file.modified_ns <= began_ns - kSettledNs);
}

// A reading with the state of the files it was made from; it holds only while a new stamping
// equals `stamps`.
struct KeptSettings {
  std::vector<FileStamp> stamps;
  PatchGitSettings settings;
};

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}

// Lives for the process; enough for every repository a user opens in one run (full: starts over).
std::map<std::string, KeptSettings>& kept_settings() {
  // Never deleted, so no destructor takes the map away at exit from a thread that still uses it.
  // Callers have to hold kept_mutex for as long as they use the reference.
  static auto* kept = new std::map<std::string, KeptSettings>();
  return *kept;
}

std::expected<PatchGitSettings, std::string> ask_git_for_settings(const WorkspaceRepository& repository) {
  // The pattern is in lower case because git matches it against keys whose section and last part
  // it has put in lower case; only the driver in the middle keeps its own spelling.
  auto run = git_detail::run_git(repository.workspace,
                                 {"config", "-z", "--get-regexp",
                                  "^(core\\.(attributesfile|filemode|symlinks|ignorecase)|filter\\..*\\.(clean|smudge|"
                                  "process)|include\\..*|includeif\\..*)$"});
  constexpr std::string_view kFailed = "failed to read the git settings of the patch's files";
  if (!run) return std::unexpected(fmt("{}: {}", kFailed, run.error().cause));
  // Exit 1: none of them is set.
  if (run->exit_code == 1) return PatchGitSettings{};
  if (!run->succeeded()) {
    const std::string err(trim(git_detail::decode(run->stderr_bytes)));
    return std::unexpected(err.empty() ? std::string(kFailed) : fmt("{}: {}", kFailed, err));
  }
  return parse_patch_git_settings(run->stdout_bytes);
}

}  // namespace

std::expected<PatchGitSettings, std::string> read_patch_git_settings(const WorkspaceRepository& repository) {
  if (!repository.git_dir) return PatchGitSettings{};
  const std::string key = settings_key(repository);
  const std::vector<std::filesystem::path> files = config_files(repository);
  // Taken before git runs, so that a file changed during the run differs in the second stamping
  // below.
  const std::vector<FileStamp> before = stamp_files(files);
  {
    // Held for the lookup alone, so a slow git run does not hold up other callers. Two callers can
    // then both ask git for the same key, and the later one replaces the entry.
    std::lock_guard lock(kept_mutex());
    auto it = kept_settings().find(key);
    if (it != kept_settings().end() && it->second.stamps == before) return it->second.settings;
  }
  const long long began_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto read = ask_git_for_settings(repository);
  // These readings are returned but not kept: an error, settings with includes, whose files are
  // not stamped, and those of a linked worktree, whose shared configuration lies in another folder
  // than the one stamped.
  if (!read || read->includes || before.back().present) return read;
  if (!std::all_of(before.begin(), before.end(), [&](const FileStamp& s) { return settled(s, began_ns); })) return read;
  // A difference means that git may have read the files before or after the change, so the stamps
  // would not vouch for this reading.
  if (stamp_files(files) != before) return read;
  std::lock_guard lock(kept_mutex());
  auto& kept = kept_settings();
  // A new key beyond 64 empties the whole map, which costs no more than asking git again. A key
  // already in it is replaced without that.
  if (kept.size() >= 64 && !kept.contains(key)) kept.clear();
  kept[key] = {before, *read};
  return read;
}

std::optional<bool> git_boolean(std::string_view value) {
  const std::string lower = ascii_lower(trim(value));
  if (lower.empty() || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "false" || lower == "no" || lower == "off") return false;
  long long number = 0;
  const auto [end, error] = std::from_chars(lower.data(), lower.data() + lower.size(), number);
  // The number has to take up the whole text: "2" gives true, "0" false, and "2x" none.
  if (error != std::errc() || end != lower.data() + lower.size()) return std::nullopt;
  return number != 0;
}

// A leading "/" is passed over as an empty part, so a full path would count as staying inside; ask
// only about names that relative_name lets through.
bool leaves_top(std::string_view name) { return !name_parts(name).has_value(); }

std::vector<SettingName> setting_names(const PatchGitSettings& settings) {
  std::vector<SettingName> out;
  // The empty driver marks a setting that belongs to no filter, which setting_outside_top
  // therefore checks whatever drivers apply.
  if (settings.attributes_file && relative_name(*settings.attributes_file))
    out.push_back({"core.attributesFile", *settings.attributes_file, *settings.attributes_file, ""});
  for (const FilterCommand& filter : settings.filters) {
    for (std::string& word : shell_words(filter.command)) {
      // An option's value: "--file=tools/x".
      if (word.starts_with('-')) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        word.erase(0, equals + 1);
      }
      // A word without a slash cannot be told from a command name or a plain argument, and a "%"
      // can be git's placeholder for the path. From "sh tools/x %f" only "tools/x" is left.
      if (word.find('/') == std::string::npos || word.find('%') != std::string::npos || !relative_name(word)) continue;
      out.push_back({fmt("filter.{}.{}", filter.driver, filter.key), filter.command, std::move(word), filter.driver});
    }
  }
  return out;
}

std::optional<std::string> setting_outside_top(const std::vector<SettingName>& names,
                                               const std::vector<std::string>& applying_drivers) {
  for (const SettingName& name : names) {
    if (!leaves_top(name.name)) continue;
    // A filter that none of the files goes through cannot affect them, so its names are let pass.
    if (!name.driver.empty() &&
        std::find(applying_drivers.begin(), applying_drivers.end(), name.driver) == applying_drivers.end())
      continue;
    // The name is spelled out only where it is part of a longer value, such as one word of a
    // filter command.
    const std::string named = name.name == name.value ? "" : fmt(" names {}, which", echoed(name.name));
    return fmt("{} = {}{} leads outside the top of the work tree, from where git finds a relative name: the check on "
               "copies of the patch's files would find another file there than the run, so what git would write "
               "cannot be held against the review; give the setting a full path",
               name.setting, echoed(name.value), named);
  }
  return std::nullopt;
}

// Finds for each name the shallowest step that `held` lacks, each result once. With "tools" held,
// "tools/bin/x" gives "tools/bin"; a name that is held at every step gives nothing. The folders
// have to be in `held` themselves: with "tools/x" alone, the name "tools/x" gives "tools".
std::vector<std::string> linked_names(const std::vector<SettingName>& names, const std::vector<std::string>& held) {
  const std::set<std::string_view> holds(held.begin(), held.end());
  std::vector<std::string> out;
  for (const SettingName& name : names) {
    auto parts = name_parts(name.name);
    // Passes over names that leave the top and those that come down to the top itself, such as "."
    // or "a/..".
    if (!parts || parts->empty()) continue;
    std::string at = (*parts)[0];
    size_t next = 1;
    while (holds.contains(at) && next < parts->size()) at += "/" + (*parts)[next++];
    // The loop also ends when the parts run out; the whole name is then held and there is nothing
    // to add.
    if (holds.contains(at)) continue;
    if (std::find(out.begin(), out.end(), at) == out.end()) out.push_back(std::move(at));
  }
  return out;
}

// Goes through the text line by line and answers from the first line it recognises. Messages that
// name the driver are tried before those that quote a command, because a driver leads to its
// setting directly.
std::optional<FailedFilter> failed_filter_setting(std::string_view stderr_text, const PatchGitSettings& settings) {
  const auto by_driver = [&](const std::string& driver, std::string_view key) {
    // A driver without that command runs its long-running process.
    const auto has = [&](std::string_view k) {
      return std::any_of(settings.filters.begin(), settings.filters.end(),
                         [&](const FilterCommand& f) { return f.driver == driver && f.key == k; });
    };
    const std::string_view named = !has(key) && has("process") ? std::string_view("process") : key;
    return FailedFilter{driver, fmt("filter.{}.{}", driver, named)};
  };
  for (std::string_view text = stderr_text; !text.empty();) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // "{path}: smudge filter {driver} failed", "{path}: clean filter '{driver}' failed"
    for (const std::string_view key : {"smudge", "clean"}) {
      const std::string lead = fmt(": {} filter ", key);
      const size_t at = line.find(lead);
      if (at == std::string_view::npos) continue;
      std::string_view rest = line.substr(at + lead.size());
      // The last " failed" ends the driver's name, so a name that holds this text itself stays
      // whole.
      const size_t failed = rest.rfind(" failed");
      if (failed == std::string_view::npos) continue;
      std::string_view driver = rest.substr(0, failed);
      // Only a pair of quotes is taken off, which covers both forms of the message.
      if (driver.size() >= 2 && driver.front() == '\'' && driver.back() == '\'') driver = driver.substr(1, driver.size() - 2);
      if (!driver.empty()) return by_driver(std::string(driver), key);
    }
    for (const std::string_view lead : {"external filter '", "subprocess '"}) {
      auto command = quoted_after(line, lead);
      if (!command) continue;
      // The command has to be equal as a whole. If two settings share it, the first in the list is
      // named.
      for (const FilterCommand& filter : settings.filters)
        if (filter.command == *command) return FailedFilter{filter.driver, fmt("filter.{}.{}", filter.driver, filter.key)};
      // No setting has this command, so the command itself is handed back, with an empty text
      // where the setting's name would be.
      return FailedFilter{*command, ""};
    }
  }
  return std::nullopt;
}

}  // namespace bv
