#pragma once
// The whole-file unified diff: one hunk that removes every old line and adds every new line.

#include <optional>
#include <string>
#include <string_view>

namespace bv {

// An absent text means the file does not exist on that side (created or deleted). Lines are cut
// after each "\n" and kept byte for byte (a "\r" stays); a last line without "\n" is followed by
// "\ No newline at end of file". Every line of the result ends with "\n".
std::string whole_file_unified_diff(std::string_view path, const std::optional<std::string>& old_text,
                                    const std::optional<std::string>& new_text);

}  // namespace bv
