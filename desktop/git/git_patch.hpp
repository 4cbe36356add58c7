#pragma once
// `git apply` with the patch on standard input: a check run, and when it passes the apply run;
// and the texts a patch run leaves in its execution record.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "core/git_records.hpp"
#include "desktop/git/git_queries.hpp"

namespace bv {

// Runs `git` with `arguments` (an `apply` command line ending in "-") in the root folder with
// `patch` written to its standard input. A patch that did not reach git whole makes the run fail
// (exit code 1 when git itself reported success) with the reason first on standard error.
std::expected<GitCommandOutput, std::string> run_git_apply_command(const GitPath& root,
                                                                   const std::vector<std::string>& arguments,
                                                                   std::string_view patch);
// Checks the patch and applies it only when the check passes; a rejected patch is an output
// whose standard error begins with "git apply --check rejected the patch.".
std::expected<GitCommandOutput, std::string> run_git_apply_patch(const GitPath& root, std::string_view patch);

// The standard output to record: git's own, or "Applied files:" and the paths of a silent success.
std::string patch_execution_stdout(const std::vector<std::string>& file_paths, const GitCommandOutput& output,
                                   bool failed);
// The summary sentence; `file_count` is the number of file changes of the preview.
std::string patch_execution_summary(std::int32_t issue_number, std::size_t file_count, const GitCommandOutput& output,
                                    bool failed);
// Why a patch run failed, in at most 600 characters.
std::string patch_apply_failure_detail(const GitCommandOutput& output);

// Whether a queued action applies a patch preview: a file-write action whose title mentions a
// patch preview in any letter case.
bool is_patch_preview_action(const ActionQueueItem& item);

}  // namespace bv
