#pragma once
// The settings of git that decide what it writes for a patch, read once with the values the run
// reads: every configuration file and what it includes, and the settings the application's
// environment gives (GIT_CONFIG_COUNT, GIT_CONFIG_PARAMETERS), through the workspace's trust guard.
//
// git finds a relative name in a setting (core.attributesFile, a filter's command and the files it
// names) from the top of the work tree. The check on copies runs git at the top of a folder of
// copies, which holds the patch's files, the attribute files above them and a link to each name
// that such a setting gives from the top (`linked_names`); a name that leaves the top
// ("../tools/kw") would lead elsewhere from the copies than in the run, so it is refused
// (`setting_outside_top`). A filter that fails on the copies is named by its setting
// (`failed_filter_setting`).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/git/workspace_repository.hpp"

namespace bv {

// A filter driver's command: "filter.{driver}.{key}" with key "clean", "smudge" or "process".
struct FilterCommand {
  std::string driver;
  std::string key;
  std::string command;
  bool operator==(const FilterCommand&) const = default;
};

struct PatchGitSettings {
  std::optional<std::string> attributes_file;  // core.attributesFile
  std::vector<FilterCommand> filters;          // every command set (not empty), each its last value
  std::optional<std::string> file_mode;        // core.filemode, as written
  std::optional<std::string> symlinks;         // core.symlinks
  std::optional<std::string> ignore_case;      // core.ignorecase
  bool includes = false;                       // a configuration file includes another
  bool operator==(const PatchGitSettings&) const = default;
};

// Reads `git config -z --get-regexp` output of the settings above (the last value of each wins,
// as git reads them).
PatchGitSettings parse_patch_git_settings(std::string_view listing);
// The settings as the workspace's git reads them; none set without a repository. git is asked
// (`git config`, which costs about what its check of a patch costs) unless an earlier answer for
// the same repository, trust and environment still holds: one kept only where no configuration
// includes another, every configuration file git reads (the system's, the user's, the
// repository's) had stood unchanged for a while before git read it, and each still stands as
// then.
std::expected<PatchGitSettings, std::string> read_patch_git_settings(const WorkspaceRepository& repository);

// A value read as git reads a boolean; none when it is not one.
std::optional<bool> git_boolean(std::string_view value);

// A setting and the relative name it gives.
struct SettingName {
  std::string setting;  // "core.attributesFile", "filter.kw.smudge"
  std::string value;    // the setting's whole value
  std::string name;     // the relative name in it, as written
  std::string driver;   // a filter setting's driver; empty for core.attributesFile
};
// The relative names the settings give (core.attributesFile, and the words of a filter's command
// that name a path with a folder in it): each a name git finds from the top of the work tree.
std::vector<SettingName> setting_names(const PatchGitSettings& settings);

// Whether a relative name leads above the folder it is found from ("../x", "a/../../x").
bool leaves_top(std::string_view name);

// The first of `names` that leaves the top of the work tree ("../x", "a/../../x"), refused:
// "{setting} = {value} … leads outside the top of the work tree …". A filter's setting counts only
// where its driver is among `applying_drivers` (those that apply to a patch path); core.attributesFile
// applies to every path.
std::optional<std::string> setting_outside_top(const std::vector<SettingName>& names,
                                               const std::vector<std::string>& applying_drivers);

// The entries below the top that the copies must link so that every name of `names` leads where it
// leads in the run: for each name, its first folder or file that the copies do not hold
// themselves (`held`: the patch's paths and the folders above them, from the top); none for a
// name that leaves the top or that the copies hold whole.
std::vector<std::string> linked_names(const std::vector<SettingName>& names, const std::vector<std::string>& held);

// The filter that git's standard error names failing ("{path}: smudge filter {driver} failed",
// "external filter '{command}' failed", "cannot fork to run subprocess '{command}'", ...): its
// setting, as "{driver}" and "filter.{driver}.{key}"; a command that no setting holds is named
// as it is. None when no filter failed.
struct FailedFilter {
  std::string driver;   // the driver, or the command itself when no setting holds it
  std::string setting;  // "filter.{driver}.{key}", or empty
};
std::optional<FailedFilter> failed_filter_setting(std::string_view stderr_text, const PatchGitSettings& settings);

}  // namespace bv
