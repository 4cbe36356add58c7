/*
 * Chooses which proposed files a patch preview gets to see and loads their current text. Each
 * proposal is given a priority from its path and wording, the proposals are sorted by it, and the
 * first positions are read through the shared workspace reader with this file's own limits. One
 * running byte total passes through all the reads, so the order decides which files still fit. A
 * file that cannot be read becomes a skipped entry with its reason and does not stop the others.
 * The workspace variant only resolves the id to a canonical root first.
 */
#include "desktop/active_task/context/patch_source.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/context/workspace_files.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// The reader fills each {} with the limit that was exceeded, so the wording and the number cannot
// drift apart.
constexpr WorkspaceReadLimits kPatchLimits{
    kPatchSourceMaxBytesPerFile, kPatchSourceMaxTotalBytes,
    "File is larger than the patch context per-file limit of {} bytes.",
    "Reading this file would exceed the patch context total limit of {} bytes."};

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  // This is a plain substring search: "optional" is also found in "optionally". The text must
  // already be lower case, as the phrases are.
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

std::expected<PatchSourceFile, std::string> read_patch_source_file(const fs::path& root, const std::string& path,
                                                                   const ActiveTaskImplementationFileProposal& proposal,
                                                                   std::uint64_t& total) {
  const fs::path joined = root / fs::path(path);
  if (!joined.native().starts_with(root.native()))
    return std::unexpected(std::string("Path resolves outside the linked workspace."));
  PatchSourceFile file{.path = path,
                       .exists = false,
                       .byte_count = 0,
                       .line_count = 0,
                       .language = language_label_for_path(path),
                       .proposal_intent = proposal.intent,
                       .expected_changes = proposal.expected_changes,
                       .content = {}};
  if (proposal.new_file) {
    std::error_code ec;
    // The status is taken without following links, so a dangling link counts as present and goes
    // on to the reader, which reports it as not found. Only a path with nothing at it returns
    // early, with `exists` false and no bytes added to `total`.
    if (fs::symlink_status(joined, ec).type() == fs::file_type::not_found) return file;
  }
  auto text = BV_TRY(read_workspace_text_file(root, path, kPatchLimits, total));
  file.exists = true;
  file.byte_count = text.byte_count;
  file.line_count = text_line_count(text.text);
  file.content = std::move(text.text);
  return file;
}

}  // namespace

unsigned patch_source_target_priority(const ActiveTaskImplementationFileProposal& proposal) {
  // The leading separator demands a folder and a whole file name: "src/button.tsx" matches,
  // "button.tsx" and "src/submit-button.tsx" do not.
  static constexpr std::array<std::string_view, 4> kSharedComponents{"/input.tsx", "\\input.tsx", "/button.tsx",
                                                                     "\\button.tsx"};
  static constexpr std::array<std::string_view, 5> kReferenceOnly{
      "no direct changes are expected", "no functional changes are expected", "no shared component change is expected",
      "use this file only as a reference", "avoid modifying"};
  static constexpr std::array<std::string_view, 4> kTentative{"potentially", "optional", "inspect", "unless"};

  if (proposal.new_file) return 0;
  const std::string path = ascii_lower(proposal.path);
  if (std::any_of(kSharedComponents.begin(), kSharedComponents.end(),
                  [&](std::string_view ending) { return path.ends_with(ending); }))
    return 2;
  // Intent and expected changes are joined with single spaces so that one search covers them all;
  // a phrase may therefore also match across a join.
  std::string hint = proposal.intent;
  hint += ' ';
  for (size_t i = 0; i < proposal.expected_changes.size(); ++i) {
    if (i > 0) hint += ' ';
    hint += proposal.expected_changes[i];
  }
  hint = ascii_lower(std::move(hint));
  // The reference phrases are tested first, so a text holding both "avoid modifying" and
  // "optional" gets 4, not 3.
  if (contains_any(hint, kReferenceOnly)) return kPatchSourceReferenceOnly;
  if (contains_any(hint, kTentative)) return 3;
  return 1;
}

PatchSourceContext read_patch_source_context(const fs::path& canonical_root,
                                             const std::vector<ActiveTaskImplementationFileProposal>& proposals) {
  // The pointers refer into `proposals`, which stays unchanged for the whole call, so sorting
  // moves no records.
  std::vector<const ActiveTaskImplementationFileProposal*> sorted;
  for (const auto& p : proposals) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return patch_source_target_priority(*a) < patch_source_target_priority(*b);
  });

  PatchSourceContext context;
  std::vector<std::string> seen;
  std::uint64_t total = 0;
  for (size_t position = 0; position < sorted.size(); ++position) {
    const auto& proposal = *sorted[position];
    // The path is checked before the position, so an unsafe path is reported as unsafe even beyond
    // the sixth place.
    auto path = sanitize_relative_path(proposal.path);
    if (!path) {
      context.skipped.push_back(
          {truncate_chars(trim(proposal.path), kRawPathChars), "Path is not a safe relative workspace path."});
      continue;
    }
    if (position >= kPatchSourceMaxFiles) {
      context.skipped.push_back({*path, "Deprioritized to keep the patch preview prompt focused."});
      continue;
    }
    // Repeats are compared in normalised form, so "./a.ts" after "a.ts" is dropped silently. The
    // path is noted before the read, which keeps a file that failed from being tried or listed
    // twice.
    if (std::find(seen.begin(), seen.end(), *path) != seen.end()) continue;
    seen.push_back(*path);
    auto file = read_patch_source_file(canonical_root, *path, proposal, total);
    if (file) context.files.push_back(std::move(*file));
    else context.skipped.push_back({*path, std::move(file.error())});
  }
  return context;
}

std::expected<PatchSourceContext, std::string> read_patch_source_context_for_files(
    std::string_view workspace_id, const std::vector<ActiveTaskImplementationFileProposal>& proposals,
    AppState& state) {
  // Id and root are the only steps that can fail the whole call; trouble with single files ends up
  // in `skipped`.
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  auto root = BV_TRY(canonical_workspace_root(state, id));
  return read_patch_source_context(root, proposals);
}

}  // namespace bv
