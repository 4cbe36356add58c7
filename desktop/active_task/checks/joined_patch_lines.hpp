#pragma once
// git reads the patch text that joins every file's diff (`combined_patch_preview_diff`), and
// its complaints name lines of that text: "error: corrupt patch at line 13". Told as the file
// whose diff holds the line and the line's number in that diff, they point the reviewer at the
// diff they saw.

#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/git_records.hpp"

namespace bv {

// git's text about the joined patch of `files` (`combined_patch_preview_diff`), each of its lines
// that names a line of that patch ("error: corrupt patch at line 13") led by the file whose diff
// holds the line and the line's number in that diff: "patch diff for {} is corrupt at its line
// {}: {}". git names the line where it stopped reading, which may be the line after a file's
// diff: "patch diff for {} is corrupt at its end, after its line {}: {}". Other lines stay.
std::string explain_joined_patch_lines(const std::vector<ActiveTaskPatchFileChange>& files, std::string_view git_text);
// The output with its standard error and output explained so.
GitCommandOutput explain_joined_patch_output(const std::vector<ActiveTaskPatchFileChange>& files,
                                             GitCommandOutput output);

}  // namespace bv
