/*
 * Turns the file targets of a work plan into a pack of short, rule-based summaries and saves it.
 * The plan must agree with the task before anything is read; a target then passes through path
 * sanitizing, a bounded read and a summarizer chosen by file name. A target that fails on the way
 * becomes a skipped entry with its reason, so one bad file does not cost the others. The pack
 * keeps counts, a summary and signals, not the file's full text. A pack read back later is used
 * only if it still matches the task and scan.
 */
#include "desktop/active_task/context/file_context.hpp"

#include <algorithm>
#include <array>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/context/workspace_files.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSummaryChars = 500;
constexpr size_t kSignalChars = 160;
constexpr size_t kReasonChars = 180;
// This and `kMaxSignals` end the walk over a file's lines, so later headings or declarations are
// not looked at.
constexpr size_t kMaxHeadings = 8;
constexpr size_t kMaxSignals = 10;
constexpr size_t kMaxScripts = 8;

constexpr WorkspaceReadLimits kContextLimits{
    kFileContextMaxBytesPerFile, kFileContextMaxTotalBytes,
    "File is larger than the per-file read limit of {} bytes.",
    "Reading this file would exceed the total context limit of {} bytes."};

// Joins at most `limit` items; the default takes them all, and a shorter list is joined as it is.
std::string join(const std::vector<std::string>& items, std::string_view separator, size_t limit = SIZE_MAX) {
  if (items.size() <= limit) return join_texts(items, separator);
  return join_texts(std::vector<std::string>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(limit)), separator);
}

// Calls `visit` with each line (without its break), stopping when it returns false.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    // Steps past the break. For a last line without one, `j` is the text's size, so this ends the
    // loop; a final break adds no empty line: "a\r\nb\n" visits "a" and "b".
    i = j + 1;
  }
}

size_t member_count(const json::Node* node) { return node && node->is_object() ? node->members.size() : 0; }

// Returns none for text that does not parse or is not a JSON object, which lets the caller fall
// back to the source summary.
std::optional<ContextFileSummary> summarize_manifest(std::string_view text) {
  auto doc = json::parse(text, json::ParseMode::Value);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Node* name_node = doc->find("name");
  // A missing name and a name that is not a string are treated alike.
  std::string name = name_node && name_node->kind == json::Kind::String ? name_node->text : "unnamed package";
  std::vector<std::string> scripts;
  if (const json::Node* node = doc->find("scripts"); node && node->is_object())
    for (size_t i = 0; i < node->members.size() && i < kMaxScripts; ++i) scripts.push_back(node->members[i].key);
  const size_t dependencies = member_count(doc->find("dependencies"));
  const size_t dev_dependencies = member_count(doc->find("devDependencies"));

  std::vector<std::string> parts;
  if (!scripts.empty()) parts.push_back(fmt("scripts: {}", join(scripts, ", ")));
  if (dependencies > 0) parts.push_back(fmt("{} dependencies", dependencies));
  if (dev_dependencies > 0) parts.push_back(fmt("{} dev dependencies", dev_dependencies));
  ContextFileSummary out;
  // The same parts feed the summary and the signals. A package "app" with scripts build and test
  // and 3 dependencies reads "package.json for app. scripts: build, test; 3 dependencies."
  out.summary = parts.empty() ? fmt("package.json for {} with no scripts or dependencies detected.", name)
                              : fmt("package.json for {}. {}.", name, join(parts, "; "));
  for (const auto& part : parts) out.signals.push_back(truncate_chars(part, kSignalChars));
  return out;
}

ContextFileSummary summarize_markdown(std::string_view text) {
  ContextFileSummary out;
  for_each_line(text, [&](std::string_view line) {
    std::string_view t = trim(line);
    if (t.starts_with('#')) out.signals.push_back(truncate_chars(t, kSignalChars));
    return out.signals.size() < kMaxHeadings;
  });
  // Up to eight headings are kept as signals, but just the first four go into the summary
  // sentence.
  out.summary = out.signals.empty()
                    ? fmt("Markdown file with {} non-empty lines and no headings in the bounded pass.",
                          non_empty_line_count(text))
                    : fmt("Markdown file with headings: {}.", join(out.signals, "; ", 4));
  return out;
}

ContextFileSummary summarize_source(std::string_view path, std::string_view text) {
  // The trailing space makes each prefix a whole word, so "constant = 1" does not match "const ".
  // Lines are trimmed before the test, so indented declarations count too.
  static constexpr std::array<std::string_view, 13> kPrefixes{
      "import ", "export ", "function ", "async function ", "const ", "class ",   "interface ",
      "type ",   "struct ", "enum ",     "impl ",           "public ", "private "};
  ContextFileSummary out;
  for_each_line(text, [&](std::string_view line) {
    std::string_view t = trim(line);
    if (std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return t.starts_with(p); }))
      out.signals.push_back(truncate_chars(t, kSignalChars));
    return out.signals.size() < kMaxSignals;
  });
  // The label falls back to "Text" when the path has no known language, whereas the pack entry's
  // `language` stays empty.
  std::string label = language_label_for_path(path).value_or("Text");
  const std::uint64_t lines = non_empty_line_count(text);
  out.summary = out.signals.empty()
                    ? fmt("{} file with {} non-empty lines. No high-signal declarations were found in the bounded "
                          "pass.",
                          label, lines)
                    : fmt("{} file with {} non-empty lines. Notable signals: {}.", label, lines,
                          join(out.signals, "; ", 5));
  return out;
}

ActiveTaskFileContextSkipped skipped(std::string path, std::string reason) {
  return ActiveTaskFileContextSkipped{std::move(path), std::move(reason)};
}

}  // namespace

ContextFileSummary summarize_context_file(std::string_view path, std::string_view text) {
  const std::string lower = ascii_lower(path);
  std::optional<ContextFileSummary> out;
  // Matches the end of the lower-cased path, so a manifest in a subfolder qualifies, as does a
  // name like "my-package.json".
  if (lower.ends_with("package.json")) out = summarize_manifest(text);
  if (!out && (lower.ends_with(".md") || lower.ends_with(".mdx"))) out = summarize_markdown(text);
  // Catches every other file, and a manifest that could not be read as an object.
  if (!out) out = summarize_source(path, text);
  out->summary = truncate_chars(out->summary, kSummaryChars);
  // `*out` is an lvalue, so without the move the summary and signals would be copied.
  return std::move(*out);
}

std::expected<ActiveTaskFileContextPack, std::string> build_active_task_file_context_pack(
    const fs::path& canonical_root, const std::vector<ActiveTaskWorkPlanFileTarget>& targets,
    std::string_view user_id, std::string_view project_item_id, std::string_view workspace_id,
    std::string_view repository_full_name, std::int32_t issue_number) {
  ActiveTaskFileContextPack pack;
  std::vector<std::string> seen;
  std::uint64_t total = 0;
  // The cap counts targets, not files read: duplicates and refused paths use up places too, and
  // targets beyond it are not listed as skipped.
  const size_t walked = std::min<size_t>(targets.size(), kFileContextMaxFiles);
  for (size_t i = 0; i < walked; ++i) {
    const auto& target = targets[i];
    auto path = sanitize_relative_path(target.path);
    if (!path) {
      // No sanitized path exists here, so the raw one is shown, trimmed and shortened.
      pack.skipped.push_back(
          skipped(truncate_chars(trim(target.path), kRawPathChars), "Path is not a safe relative workspace path."));
      continue;
    }
    // Compares sanitized paths, so two spellings that sanitize to the same path are read once. A
    // path whose read failed is in the list as well, and a repeat of it adds no second skipped
    // entry.
    if (std::find(seen.begin(), seen.end(), *path) != seen.end()) continue;
    seen.push_back(*path);
    // `total` is declared outside the loop because the total limit spans all files of the pack,
    // not one file.
    auto file = read_workspace_text_file(canonical_root, *path, kContextLimits, total);
    if (!file) {
      pack.skipped.push_back(skipped(*path, std::move(file.error())));
      continue;
    }
    ContextFileSummary summary = summarize_context_file(*path, file->text);
    pack.files.push_back(ActiveTaskFileContextEntry{
        .path = *path,
        .reason = first_non_empty_truncated(target.reason, "Likely file target from the work plan.", kReasonChars),
        .byte_count = file->byte_count,
        .line_count = text_line_count(file->text),
        .language = language_label_for_path(*path),
        .summary = std::move(summary.summary),
        .signals = std::move(summary.signals),
    });
  }
  // The id is built from user, project item and workspace; the repository and issue number do not
  // enter it. A failure here discards the entries gathered above.
  pack.id = BV_TRY(active_task_file_context_pack_id(user_id, project_item_id, workspace_id));
  pack.user_id = user_id;
  pack.project_item_id = project_item_id;
  pack.workspace_id = workspace_id;
  pack.repository_full_name = repository_full_name;
  pack.issue_number = issue_number;
  // Records the limits the pack was built under beside its contents.
  pack.limits = ActiveTaskFileContextLimits{kFileContextMaxFiles, kFileContextMaxBytesPerFile, kFileContextMaxTotalBytes};
  pack.generated_at = unix_timestamp();
  return pack;
}

std::expected<ActiveTaskFileContextPack, std::string> github_active_task_file_context_read(
    AppState& state, const GitHubActiveTask& task, std::string_view workspace_id, const ActiveTaskWorkPlan& plan) {
  auto user = BV_TRY(normalized_user_id(task.user_id));
  auto item = BV_TRY(normalized_project_item_id(task.project_item_id));
  auto workspace = BV_TRY(normalized_workspace_id(workspace_id));
  // The plan's ids are trimmed but not normalized, so they must already equal the normalized ids
  // of the task. This and the next check come before the workspace is opened.
  if (trim(plan.user_id) != user || trim(plan.project_item_id) != item || trim(plan.workspace_id) != workspace)
    return std::unexpected(std::string("work plan does not match the active task workspace"));
  if (trim(plan.repository_full_name) != trim(task.repository_full_name) || plan.issue_number != task.number)
    return std::unexpected(std::string("work plan does not match the active GitHub issue"));
  auto root = BV_TRY(canonical_workspace_root(state, workspace));
  auto pack = BV_TRY(build_active_task_file_context_pack(root, plan.file_targets, user, item, workspace,
                                                         task.repository_full_name, plan.issue_number));
  return save_active_task_file_context_pack(std::move(pack));
}

// Gives the pack back unchanged or none, so the caller sees a mismatch just as it sees a missing
// pack.
std::optional<ActiveTaskFileContextPack> matching_active_task_file_context_pack(
    std::optional<ActiveTaskFileContextPack> pack, const GitHubActiveTask& task, const WorkspaceScanResult& scan) {
  if (!pack) return std::nullopt;
  // The workspace comes from the scan and the other fields from the task, so a pack made for
  // another workspace of the same task is turned away.
  const bool matches = trim(pack->user_id) == trim(task.user_id) &&
                       trim(pack->project_item_id) == trim(task.project_item_id) &&
                       trim(pack->workspace_id) == trim(scan.workspace_id) &&
                       trim(pack->repository_full_name) == trim(task.repository_full_name) &&
                       pack->issue_number == task.number;
  if (!matches) return std::nullopt;
  return pack;
}

}  // namespace bv
