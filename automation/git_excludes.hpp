#pragma once
// Where Git's global excludes file is, found the way Git finds it, without running git: the
// `core.excludesFile` setting of the user's global configuration ($GIT_CONFIG_GLOBAL when set,
// else $XDG_CONFIG_HOME/git/config (or ~/.config/git/config) and then ~/.gitconfig, the later one
// winning), else $XDG_CONFIG_HOME/git/ignore when XDG_CONFIG_HOME is set and not empty, else
// ~/.config/git/ignore. "include" sections of the configuration are not followed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

// The environment variables the lookup depends on; absent ones are nullopt.
struct GitUserEnvironment {
  std::optional<std::string> home;               // HOME
  std::optional<std::string> xdg_config_home;    // XDG_CONFIG_HOME
  std::optional<std::string> git_config_global;  // GIT_CONFIG_GLOBAL
};

// Reads the three variables from the process environment.
GitUserEnvironment git_user_environment();

// The value of the last `core.excludesFile` entry in the text of one Git configuration file
// (section and key names compared case-insensitively, quotes, escapes, comments and line
// continuations handled), or nullopt when the file does not set it.
std::optional<std::string> core_excludes_file_setting(std::string_view config_text);

// The global excludes file's path (it may not exist), or nullopt when neither a setting nor a home
// directory names one. A leading "~" of the setting stands for the home directory; a relative
// setting is taken relative to the home directory. Configuration files that cannot be read count
// as absent.
std::optional<std::filesystem::path> global_excludes_path(const GitUserEnvironment& env);

}  // namespace bv
