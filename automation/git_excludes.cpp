/*
 * Works out which file holds the user's global ignore patterns, from environment values and the
 * user's Git configuration files. global_excludes_path picks the configuration files, has
 * core_excludes_file_setting look in each for the setting, and falls back to the default
 * "git/ignore" location when none gives a value. The parsing is done by ConfigReader, which moves
 * a single cursor forward through the text and applies the latest section header to the entries
 * that follow it.
 */
#include "automation/git_excludes.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/text.hpp"

namespace bv {
namespace {

// Blank within a line of git's configuration (a line feed ends the line).
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Keeps a variable that is set but empty apart from one that is unset; global_excludes_path treats
// the two differently for GIT_CONFIG_GLOBAL.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// None means the file could not be opened or read; an empty file gives an empty string. Binary
// mode leaves line ends as they are, and the parser copes with CR LF itself.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// A small reader for Git's configuration syntax that only reports key/value pairs of sections
// without a subsection.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : text_(text) {}

  // Calls `on_value(section, key, value)` for every entry; stops silently at a syntax error.
  template <typename F>
  void read(F&& on_value) {
    // Each round starts at a section header or at a key, since the value readers consume the rest
    // of an entry. Entries reported before a syntax error stand.
    for (;;) {
      skip_blank_and_comments();
      if (at_end()) return;
      char c = peek();
      if (c == '[') {
        if (!read_section_header()) return;
        continue;
      }
      if (!is_key_start(c)) return;
      std::string key;
      while (!at_end() && (is_key_char(peek()))) key += ascii_lower(get());
      while (!at_end() && is_blank(peek())) ++pos_;
      std::string value;
      // Tells a bare "key", which is not reported, from "key =", which is reported with an empty
      // value.
      bool has_value = false;
      if (!at_end() && peek() == '=') {
        ++pos_;
        has_value = true;
        if (!read_value(value)) return;
      } else {
        // A bare key (a boolean) or a comment after it.
        while (!at_end() && peek() != '\n') ++pos_;
      }
      if (has_value && !has_subsection_) on_value(section_, key, value);
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Neither peek() nor get() checks bounds, so at_end() must be tested before each use.
  char peek() const { return text_[pos_]; }
  char get() { return text_[pos_++]; }
  static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_key_start(char c) { return is_alpha(c); }
  static bool is_key_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }

  void skip_blank_and_comments() {
    while (!at_end()) {
      char c = peek();
      if (is_blank(c) || c == '\n') {
        ++pos_;
      } else if (c == '#' || c == ';') {
        while (!at_end() && peek() != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  bool read_section_header() {
    ++pos_;  // '['
    std::string name;
    while (!at_end() && (is_key_char(peek()) || peek() == '.')) name += ascii_lower(get());
    has_subsection_ = false;
    if (!at_end() && is_blank(peek())) {
      while (!at_end() && is_blank(peek())) ++pos_;
      if (at_end() || peek() != '"') return false;
      ++pos_;
      // The subsection's text is skipped, not kept. A backslash also skips the character after it,
      // so an escaped quote does not end the name.
      while (!at_end() && peek() != '"') {
        if (peek() == '\n') return false;
        if (peek() == '\\') ++pos_;
        if (at_end()) return false;
        ++pos_;
      }
      if (at_end()) return false;
      ++pos_;  // closing quote
      has_subsection_ = true;
    }
    if (at_end() || peek() != ']') return false;
    ++pos_;
    // "[core.x]" is cut to "core" but marked as having a subsection, so its entries are not
    // mistaken for those of "[core]".
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) {  // the old "[section.sub]" form
      name.resize(dot);
      has_subsection_ = true;
    }
    section_ = name;
    return !name.empty();
  }

  // Reads a value up to the end of its line; false on a malformed value.
  bool read_value(std::string& out) {
    bool quoted = false;
    // Blanks outside quotes are counted and written only once another character follows, which
    // drops those at the end of a value: "a  b  # c" gives "a  b". Each one is written as a space,
    // even a tab.
    std::size_t pending_spaces = 0;
    while (!at_end() && is_blank(peek())) ++pos_;
    while (!at_end()) {
      char c = get();
      if (c == '\n') {
        if (quoted) return false;
        return true;
      }
      if (!quoted && (c == '#' || c == ';')) {
        while (!at_end() && peek() != '\n') ++pos_;
        return true;
      }
      if (!quoted && is_blank(c)) {
        if (!out.empty()) ++pending_spaces;
        continue;
      }
      out.append(pending_spaces, ' ');
      pending_spaces = 0;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == '\\') {
        if (at_end()) return false;
        char e = get();
        // A backslash before CR LF continues the line just as one before a plain line feed does.
        if (e == '\r' && !at_end() && peek() == '\n') e = get();
        switch (e) {
          case '\n':
            break;  // line continuation
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'b':
            // The escape removes the last character read so far, and does nothing on an empty
            // value.
            if (!out.empty()) out.pop_back();
            break;
          case '\\':
          case '"':
            out += e;
            break;
          default:
            return false;
        }
        continue;
      }
      out += c;
    }
    // The end of the text closes a value as a line feed would, unless a quote is still open.
    return !quoted;
  }

  // Only a view: the text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string section_;
  bool has_subsection_ = false;
};

}  // namespace

GitUserEnvironment git_user_environment() {
  return {env_text("HOME"), env_text("XDG_CONFIG_HOME"), env_text("GIT_CONFIG_GLOBAL")};
}

// A later entry replaces an earlier one, so the last in the text wins. None means the setting is
// absent, while "excludesfile =" gives an empty string.
std::optional<std::string> core_excludes_file_setting(std::string_view config_text) {
  std::optional<std::string> result;
  ConfigReader(config_text)
      .read([&](const std::string& section, const std::string& key, const std::string& value) {
        if (string_eq_ignore_ascii_case(section, "core") && string_eq_ignore_ascii_case(key, "excludesfile")) {
          result = value;
        }
      });
  return result;
}

std::optional<std::filesystem::path> global_excludes_path(const GitUserEnvironment& env) {
  namespace fs = std::filesystem;
  std::optional<fs::path> home;
  if (env.home && !env.home->empty()) home = fs::path(*env.home);
  bool xdg = env.xdg_config_home && !env.xdg_config_home->empty();

  std::vector<fs::path> configs;
  // GIT_CONFIG_GLOBAL takes the place of both usual files; set but empty, it leaves no file to
  // read.
  if (env.git_config_global) {
    if (!env.git_config_global->empty()) configs.emplace_back(*env.git_config_global);
  } else {
    if (xdg) {
      configs.push_back(fs::path(*env.xdg_config_home) / "git" / "config");
    } else if (home) {
      configs.push_back(*home / ".config" / "git" / "config");
    }
    // Added last so that its setting overrides the one from the other file in the loop below.
    if (home) configs.push_back(*home / ".gitconfig");
  }

  std::optional<std::string> setting;
  for (const fs::path& config : configs) {
    // A file that cannot be read is passed over, and a value found in an earlier one is kept.
    if (auto text = read_text(config)) {
      if (auto value = core_excludes_file_setting(*text)) setting = std::move(value);
    }
  }

  if (setting && !setting->empty()) {
    std::string value = *setting;
    if (value == "~" || value.starts_with("~/")) {
      if (!home) return std::nullopt;
      // "~" and "~/" give the home folder itself, and "~/x" gives "x" inside it. The length test
      // also keeps substr(2) from throwing on the one-character "~".
      return value.size() <= 2 ? *home : *home / value.substr(2);
    }
    fs::path p(value);
    if (p.is_relative()) {
      if (!home) return std::nullopt;
      return *home / p;
    }
    return p;
  }
  // Without a usable setting the default location applies, with XDG_CONFIG_HOME before HOME. The
  // path is returned without checking that a file exists there.
  if (xdg) return fs::path(*env.xdg_config_home) / "git" / "ignore";
  if (home) return *home / ".config" / "git" / "ignore";
  return std::nullopt;
}

}  // namespace bv
