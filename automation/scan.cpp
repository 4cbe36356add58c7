/*
 * Turns a workspace folder into one result record: the folder is made canonical, Git queries are
 * set going, the files are walked, and the detectors then work on what the walk found. Later
 * detectors take the output of earlier ones, so the order of the calls matters. The walk's file
 * list is shared by many of them and is moved into the result near the end.
 */
#include "automation/scan.hpp"

#include "automation/languages.hpp"
#include "automation/scan_detect.hpp"
#include "automation/scan_fingerprint.hpp"
#include "automation/scan_git.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace bv {

namespace fs = std::filesystem;

AutomationResult<WorkspaceFileWalk> collect_scan_files(const fs::path& root) {
  auto walk = collect_files(root);
  if (!walk) {
    const WalkError& e = walk.error();
    return std::unexpected(e.kind == WalkError::Kind::Scan ? AutomationError::workspace_scan(e.detail)
                                                           : AutomationError::workspace_read(e.detail));
  }
  return std::move(*walk);
}

AutomationResult<WorkspaceScanResult> scan_workspace_path(const std::string& workspace_id, const fs::path& folder,
                                                          const ScanOptions& options) {
  auto root = BV_TRY(canonical_workspace_path(folder));
  // Git answers while the folder is walked.
  GitStatusQueries git(root, options.git_timeout, options.take_optional_locks, options.git_started);
  auto walk = BV_TRY(collect_scan_files(root));

  WorkspaceScanResult scan;
  scan.workspace_id = workspace_id;
  scan.root_path = json::lossy_utf8(root.native());
  scan.generated_at = unix_timestamp();

  // Built from walk.files, as are the manifests, so both must come before that list is moved out.
  ScanPathSet paths = scan_path_set(walk.files);
  scan.fingerprint = workspace_fingerprint_for_entries(walk.fingerprint_entries);
  // Every manifest is read and parsed once, for the scripts and the frameworks alike.
  auto manifests = load_package_manifests(root, walk.files);
  scan.package_managers = detect_package_managers(paths);
  scan.scripts = detect_scripts(manifests);
  scan.config_files = detect_config_files(paths);
  scan.important_files = detect_important_files(paths);
  scan.frameworks = detect_frameworks(scan.config_files, manifests);
  // Needs the package managers and scripts found above; the risks in turn need these commands.
  scan.commands = detect_commands(paths, scan.package_managers, scan.scripts);
  std::optional<std::string> unreadable_ignore_file;
  // Just the first such ignore file is handed on, even when the walk met several.
  if (!walk.irregular_ignore_files.empty()) unreadable_ignore_file = walk.irregular_ignore_files.front();
  GitStatusProbe git_probe = git.collect(unreadable_ignore_file);
  scan.git = std::move(git_probe.summary);
  scan.risks = detect_risks(scan.git, scan.commands, walk.reached);
  // Appended after detect_risks, whose assignment replaces the whole list.
  for (std::string& problem : git_probe.problems) scan.risks.push_back({ActionRisk::medium, std::move(problem)});
  scan.profile = detect_workspace_profile(root, paths, scan.package_managers, scan.frameworks, scan.config_files,
                                          walk.files);
  scan.languages = summarize_languages(walk.files);

  scan.freshness = {WorkspaceScanFreshnessStatus::fresh, scan.generated_at, std::string(kFreshnessNewScan)};
  // The list is empty or unspecified after this move, so any detector that reads it belongs above.
  scan.files = std::move(walk.files);
  scan.limits = {kScanMaxFiles, walk.reached};
  return scan;
}

}  // namespace bv
