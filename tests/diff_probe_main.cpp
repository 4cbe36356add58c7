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
// of diff_layout_fault, its kind named as the page names it], "shown": [per file change, null when
// the native reader shows no result of its diff, else {"text", "mode"} of the file it shows, both
// left out for a deleted file; a path named again starts from its result before]}. "shown" is
// answered only where the native shown result is built in. The preview is of the repository
// acme/app on branch main, every other field defaulted. A line that cannot be read is answered
// {"error": TEXT}.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/codec.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/git/git_diff_lines.hpp"
#if __has_include("desktop/git/shown_result.hpp")
#include <charconv>

#include "core/whole_file.hpp"
#include "desktop/git/shown_result.hpp"
#define BRIMVALE_PROBE_SHOWN 1
#endif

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

#ifdef BRIMVALE_PROBE_SHOWN
// The file at `path` under `root` as it stands: none when no regular file is there.
std::optional<bv::FileState> current_file(const std::string& root, const std::string& path) {
  const std::string where = root + "/" + path;
  struct stat st {};
  if (lstat(where.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = bv::read_whole_file(where.c_str(), {.open_flags = O_NOFOLLOW});
  if (!bytes) return std::nullopt;
  return bv::FileState{std::move(*bytes), (st.st_mode & S_IXUSR) ? bv::kExecutableFileMode : bv::kRegularFileMode};
}

std::string octal(std::uint32_t mode) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, mode, 8).ptr;
  return std::string(digits, end);
}

// What the native reader shows of each file change, in order: a path named again starts from the
// result of its change before.
std::vector<std::optional<ProbeShown>> shown_files(const ProbeRequest& request) {
  std::vector<std::optional<ProbeShown>> out;
  std::map<std::string, std::optional<bv::FileState>> now;
  for (const ProbeFile& file : request.files) {
    if (!now.contains(file.path)) now[file.path] = current_file(request.root, file.path);
    auto shown = bv::diff_layout_fault(bv::read_diff_lines(file.unified_diff))
                     ? std::unexpected(std::string("layout"))
                     : bv::shown_result(file.path, file.unified_diff, now[file.path]);
    if (!shown) {
      out.emplace_back(std::nullopt);
      continue;
    }
    now[file.path] = *shown;
    out.emplace_back(*shown ? ProbeShown{(*shown)->bytes, octal((*shown)->mode)} : ProbeShown{});
  }
  return out;
}
#endif

ProbeAnswer answer(const ProbeRequest& request) {
  bv::ActiveTaskPatchPreview preview;
  preview.repository_full_name = "acme/app";
  preview.branch_name = "main";
  ProbeAnswer out;
  for (const ProbeFile& file : request.files) {
    preview.files.push_back({.path = file.path, .change_type = file.change_type, .unified_diff = file.unified_diff});
    const bv::DiffLineCounts counts = bv::diff_line_counts(file.unified_diff);
    out.counts.push_back({counts.added, counts.removed});
    const auto fault = bv::diff_layout_fault(bv::read_diff_lines(file.unified_diff));
    out.layouts.push_back(fault ? std::optional(ProbeFault{std::string(fault_name(fault->kind)), fault->line}) : std::nullopt);
  }
#ifdef BRIMVALE_PROBE_SHOWN
  out.shown = shown_files(request);
#endif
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
