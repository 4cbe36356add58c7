#pragma once
// Ignore rules in Git's ".gitignore" syntax: one parsed ignore file (".gitignore", ".ignore",
// ".git/info/exclude" or the global excludes file), compiled once and then matched against many
// paths.
//
// The syntax is Git's: blank lines and lines starting with "#" are skipped; trailing spaces
// are dropped unless escaped with "\"; a trailing carriage return is dropped; "!" negates
// (re-includes); a trailing "/" restricts the pattern to folders; a pattern with a "/" at its
// start or in its middle is anchored to the ignore file's folder, any other pattern matches a
// name at any depth; "*", "?" and "[...]" (with "!"/"^" negation, ranges and "[:class:]") never
// match "/"; "**/", "/**/" and a trailing "/**" cross folders; "\" escapes the next character.
// Matching is case-sensitive and works on raw bytes. The last matching pattern of a file decides.
//
// A pattern Git cannot match anything with (an unclosed "[", an unknown "[:class:]", a dangling
// "\" at the end) is kept as a pattern that never matches and reported in `problems()`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// The verdict of a set of ignore rules on one path.
enum class IgnoreMatch {
  None,       // no pattern matched
  Ignore,     // the last matching pattern excludes the path
  Whitelist,  // the last matching pattern is a negation ("!"), re-including the path
};

// One line that could not be turned into a working pattern.
struct IgnoreProblem {
  std::size_t line = 0;  // 1-based line number in the ignore file
  std::string message;   // e.g. "unclosed character class in pattern `[ab`"
};

// One pattern as written, after the line-level rules (comment, trailing spaces, "!", "/").
struct IgnorePatternInfo {
  std::size_t line = 0;   // 1-based line number
  std::string text;       // the line as written, without trailing spaces and line end
  bool negated = false;   // started with "!"
  bool dir_only = false;  // ended with "/"
  bool anchored = false;  // contains a "/" (other than a trailing one): matched from the folder
};

// The compiled patterns of one ignore file. Paths given to `match` are relative to the folder of
// the ignore file, use "/" as separator, and have no leading "/" or "./".
class IgnoreRules {
 public:
  IgnoreRules();
  ~IgnoreRules();
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;

  // Parses the whole text of an ignore file. Never fails; see `problems()`.
  static IgnoreRules parse(std::string_view text);

  // The verdict of the last pattern that matches `path` (a folder when `is_dir`). The parent-folder
  // rule is not applied here: a walker that does not descend into ignored folders gets it for free.
  IgnoreMatch match(std::string_view path, bool is_dir) const;

  // Like `match`, with Git's rule that nothing below an excluded folder can be re-included: every
  // leading folder of `path` is tested first, and an excluded one excludes the path.
  IgnoreMatch match_with_parents(std::string_view path, bool is_dir) const;

  // Index (into `patterns()`) of the pattern that decides `match`, or -1 when none matches.
  std::ptrdiff_t matching_pattern(std::string_view path, bool is_dir) const;

  const std::vector<IgnorePatternInfo>& patterns() const;
  const std::vector<IgnoreProblem>& problems() const;
  bool empty() const;
  // True when some pattern needs the whole relative path; when false, matching the base name
  // alone gives the same verdicts.
  bool needs_full_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Matches one glob of the syntax above (without the line-level rules: no "!", no trailing "/",
// no leading "/") against a whole "/"-separated path: "*", "?" and classes stay within one name,
// "**/", "/**/" and a trailing "/**" cross folders. A malformed glob matches nothing.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace bv
