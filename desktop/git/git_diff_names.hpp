#pragma once
// File names on the header lines of a unified diff, read as git writes them. Git writes a name
// bare, spaces and all, unless it holds a control character, a double quote, a backslash or a
// byte outside ASCII (its default `core.quotePath`): then the whole name, prefix included, goes
// in double quotes with C escapes ("a/caf\303\251.txt"). On "--- " and "+++ " lines a name that
// holds a space is followed by a TAB, and other tools put a time stamp after that TAB.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

// A quoted name read from the start of a text.
struct QuotedGitName {
  std::string name;
  std::size_t length = 0;  // of the quoted text, both quotes included
};

// Reads the quoted name at the start of `text` (which begins with '"'): the escapes \a \b \t \n
// \v \f \r \" \\ and three octal digits (at most \377). None when the text is no well-formed
// quoted name.
std::optional<QuotedGitName> unquote_git_name(std::string_view text);

// A name as git prints it (`quote_c_style`, its default `core.quotePath`): bare, unless it holds
// a control character, a double quote, a backslash or a byte outside ASCII; then in double quotes
// with \a \b \t \n \v \f \r \" \\ and three octal digits for the other bytes ("caf\303\251").
std::string quote_git_name(std::string_view name);

// The two names of a "diff --git " line, prefixes kept ("a/x", "b/x"). `exact` is true when the
// line is one of git's own forms: both names quoted, or both bare and equal after their
// two-character prefixes. Otherwise the names are the line's first two words (so that a message
// can name them) and `exact` is false.
struct GitHeaderNames {
  std::string first;
  std::string second;
  bool exact = false;
};
// `rest` is the line after "diff --git ". None when it names fewer than two files or a quoted
// name cannot be read.
std::optional<GitHeaderNames> git_header_names(std::string_view rest);

// The name on a "--- " or "+++ " line (`rest` is the line after those four characters): a quoted
// name, or the text up to the first TAB; after the name only nothing or a TAB and anything. An
// empty name when the rest is blank; none when a quoted name cannot be read or is followed by
// something other than a TAB.
std::optional<std::string> marker_header_name(std::string_view rest);

// A text that a message quotes: always in double quotes, escaped as `quote_git_name` escapes a
// name (a carriage return as \r, a byte outside ASCII in octal), so that every byte of it shows.
std::string quoted_text(std::string_view text);

}  // namespace bv
