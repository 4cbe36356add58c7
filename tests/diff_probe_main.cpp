// Runs the native patch preview checks on previews from standard input, so that the page's tests
// can hold its diff reading against them and against git:
//
//   brimvale-diff-probe < LINES
//
// reads one JSON line per preview, {"root": FOLDER, "files": [{"path", "changeType",
// "unifiedDiff"}, ...]}, and answers each on one line, flushed before the next is read:
// {"structure": null or the message of validate_patch_preview_for_apply, "workspace": null or the
// message of validate_patch_preview_against_workspace in FOLDER, "counts": [{"added", "removed"}
// per file, from diff_line_counts], "layouts": [null or {"kind", "line"} per file: the first fault
// of read_file_diff, its kind named as the page names it], "shown": [per file change, null when
// the native reader shows no result of its diff, else {"text", "mode"} of the file it shows from
// the file as it stands (as it is, else, when only that shows one, read through CRLF as git reads
// a file whose line endings it converts; the probe asks git nothing, so a file that git would
// write with other line endings, such as a new file where git converts them, is shown with the
// diff's), both left out for a deleted file]}. The preview is of the repository acme/app on
// branch main, every other field defaulted. A line that cannot be read is answered
// {"error": TEXT}.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/codec.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/checks/shown_result_check.hpp"
#include "desktop/git/file_diff.hpp"
#include "desktop/git/shown_result.hpp"

namespace {

struct ProbeFile {
  std::string path;
  bv::ActiveTaskPatchChangeType change_type = bv::ActiveTaskPatchChangeType::modify;
  std::string unified_diff;

  static constexpr std::string_view record_name = "DiffProbeFile";
  static constexpr auto fields() {
    using T = ProbeFile;
    return std::tuple{bv::req("path", &T::path), bv::req("changeType", &T::change_type),
                      bv::req("unifiedDiff", &T::unified_diff)};
  }
};

struct ProbeRequest {
  std::string root;
  std::vector<ProbeFile> files;

  static constexpr std::string_view record_name = "DiffProbeRequest";
  static constexpr auto fields() {
    using T = ProbeRequest;
    return std::tuple{bv::req("root", &T::root), bv::req("files", &T::files)};
  }
};

struct ProbeCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;

  static constexpr std::string_view record_name = "DiffProbeCounts";
  static constexpr auto fields() {
    using T = ProbeCounts;
    return std::tuple{bv::req("added", &T::added), bv::req("removed", &T::removed)};
  }
};

struct ProbeFault {
  std::string kind;
  std::uint64_t line = 0;

  static constexpr std::string_view record_name = "DiffProbeFault";
  static constexpr auto fields() {
    using T = ProbeFault;
    return std::tuple{bv::req("kind", &T::kind), bv::req("line", &T::line)};
  }
};

// The file a change's diff shows: its text and mode, none for a deleted file.
struct ProbeShown {
  std::optional<std::string> text;
  std::optional<std::string> mode;

  static constexpr std::string_view record_name = "DiffProbeShown";
  static constexpr auto fields() {
    using T = ProbeShown;
    return std::tuple{bv::opt("text", &T::text), bv::opt("mode", &T::mode)};
  }
};

struct ProbeAnswer {
  std::optional<std::string> structure;
  std::optional<std::string> workspace;
  std::vector<ProbeCounts> counts;
  std::vector<std::optional<ProbeFault>> layouts;
  std::optional<std::vector<std::optional<ProbeShown>>> shown;

  static constexpr std::string_view record_name = "DiffProbeAnswer";
  static constexpr auto fields() {
    using T = ProbeAnswer;
    return std::tuple{bv::opt("structure", &T::structure), bv::opt("workspace", &T::workspace),
                      bv::req("counts", &T::counts), bv::req("layouts", &T::layouts), bv::opt("shown", &T::shown)};
  }
};

struct ProbeError {
  std::string error;

  static constexpr std::string_view record_name = "DiffProbeError";
  static constexpr auto fields() { return std::tuple{bv::req("error", &ProbeError::error)}; }
};

// The page's name of a layout fault.
std::string_view fault_name(bv::DiffFaultKind kind) {
  switch (kind) {
    case bv::DiffFaultKind::no_header: return "no-header";
    case bv::DiffFaultKind::not_begun_by_header: return "not-at-start";
    case bv::DiffFaultKind::names_without_hunk: return "names-without-hunk";
    case bv::DiffFaultKind::unreadable_hunk_header: return "hunk-header";
    case bv::DiffFaultKind::miscounted_hunk: return "counts";
    case bv::DiffFaultKind::outside_hunks: return "outside";
    case bv::DiffFaultKind::second_file_header: return "second-header";
  }
  return "unknown";
}

std::string octal(std::uint32_t mode) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, mode, 8).ptr;
  return std::string(digits, end);
}

// What the native reader shows of one file change, from the file as the checks read it.
std::optional<ProbeShown> shown_file(const ProbeFile& file, const bv::FileDiff& diff, const bv::PatchFilesBefore& before) {
  if (diff.fault) return std::nullopt;
  const size_t at =
      static_cast<size_t>(std::find(before.paths.begin(), before.paths.end(), file.path) - before.paths.begin());
  if (at >= before.states.size()) return std::nullopt;
  auto shown = bv::shown_result(file.path, diff, before.states[at]);
  if (!shown) {
    auto through_crlf = bv::shown_result_through_crlf(file.path, diff, before.states[at]);
    if (!through_crlf || !*through_crlf) return std::nullopt;
    shown = std::move(*through_crlf);
  }
  if (!*shown) return ProbeShown{};
  return ProbeShown{(*shown)->bytes, octal((*shown)->mode)};
}

ProbeAnswer answer(const ProbeRequest& request) {
  bv::ActiveTaskPatchPreview preview;
  preview.repository_full_name = "acme/app";
  preview.branch_name = "main";
  ProbeAnswer out;
  for (const ProbeFile& file : request.files)
    preview.files.push_back({.path = file.path, .change_type = file.change_type, .unified_diff = file.unified_diff});
  const bv::PatchFilesBefore before = bv::read_patch_files(request.root, preview.files);
  out.shown.emplace();
  for (const ProbeFile& file : request.files) {
    const bv::FileDiff diff = bv::read_file_diff(file.unified_diff);
    const bv::DiffLineCounts counts = bv::diff_line_counts(diff);
    out.counts.push_back({counts.added, counts.removed});
    const auto& fault = diff.fault;
    out.layouts.push_back(fault ? std::optional(ProbeFault{std::string(fault_name(fault->kind)), fault->line}) : std::nullopt);
    out.shown->push_back(shown_file(file, diff, before));
  }
  if (auto checked = bv::validate_patch_preview_for_apply(preview); !checked) out.structure = checked.error();
  if (auto checked = bv::validate_patch_preview_against_workspace(preview, request.root); !checked)
    out.workspace = checked.error();
  return out;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = bv::read_text<ProbeRequest>(line);
    say(request ? bv::write_compact(answer(*request)) : bv::write_compact(ProbeError{request.error()}));
  }
  return 0;
}
