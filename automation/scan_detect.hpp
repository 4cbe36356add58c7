#pragma once
// The detectors of a workspace scan. They look at the walked files (and read only the package.json
// manifests and the root Cargo.toml), never start a program, never write and never fail: a detector
// that finds nothing yields an empty value.
//
// Lists of names and paths come back in ascending byte order without repeats (so capitalised names
// sort before lower-case ones); scripts and commands have their own orders (see below).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/scan_records.hpp"

namespace bv {

// The relative paths of the walked files, each once, in ascending byte order. Every look-up for a
// particular file is exact and case-sensitive on the whole relative path; a file "at the root" is a
// member equal to its bare name.
using ScanPathSet = std::set<std::string>;

ScanPathSet scan_path_set(const std::vector<WorkspaceFile>& files);

// A package.json manifest among the walked files that could be read as UTF-8 and parsed (as a
// parsed value: a repeated key keeps its last value). Manifests are the files whose relative path
// ends with "package.json" (so "legacy-package.json" counts too), in walk order.
struct PackageManifest {
  std::string source;  // the relative path
  json::Node document;
};

// Reads and parses every manifest once; the scan hands the result to both detectors that need it.
std::vector<PackageManifest> load_package_manifests(const std::filesystem::path& root,
                                                    const std::vector<WorkspaceFile>& files);

// "bun", "cargo", "dotnet", "go", "gradle", "maven", "npm", "pip", "pnpm", "poetry", "python",
// "uv", "yarn": those whose lock or project file is present.
std::vector<std::string> detect_package_managers(const ScanPathSet& paths);

// The string-valued members of each manifest's "scripts" object, sorted by source, then name.
std::vector<ProjectScript> detect_scripts(const std::vector<PackageManifest>& manifests);
std::vector<ProjectScript> detect_scripts(const std::filesystem::path& root, const std::vector<WorkspaceFile>& files);

// Whole relative paths whose file name is a known configuration file.
std::vector<std::string> detect_config_files(const ScanPathSet& paths);

// Whole relative paths of the files an agent should read first, and the CI workflows.
std::vector<std::string> detect_important_files(const ScanPathSet& paths);

// A command with its id: "cmd-" and the FNV-1a hash of "{source}:{label}:{command}".
ProjectCommand project_command(ProjectCommandKind kind, std::string label, std::string command,
                               std::string source, std::optional<CommandInvocation> invocation);

// The kind of a package.json script, from its name.
ProjectCommandKind script_kind(std::string_view script_name);

// Install, script and toolchain commands, ordered by their keys: the Cargo commands, ".NET test",
// "Go test", the install command, then the scripts by "script:{source}:{name}". Script and
// install commands need one of the package managers bun, npm, pnpm or yarn (the first of them
// in the sorted list runs every manifest).
std::vector<ProjectCommand> detect_commands(const ScanPathSet& paths, const std::vector<std::string>& package_managers,
                                            const std::vector<ProjectScript>& scripts);

// Framework names from configuration file names and from the dependency names of the manifests.
std::vector<std::string> detect_frameworks(const std::vector<std::string>& config_files,
                                           const std::vector<PackageManifest>& manifests);
std::vector<std::string> detect_frameworks(const std::filesystem::path& root, const std::vector<WorkspaceFile>& files,
                                           const std::vector<std::string>& config_files);

// Vue, Vite, Astro, React, Svelte, Angular or Next.js among the frameworks.
bool has_web_framework(const std::vector<std::string>& frameworks);
// "appsettings.json" or "Program.cs" anywhere, or a "/Controllers/" folder.
bool has_dotnet_api_signal(const ScanPathSet& paths);

// The classification of the workspace. Reads the root "Cargo.toml" for a "[workspace]" line.
WorkspaceProfile detect_workspace_profile(const std::filesystem::path& root, const ScanPathSet& paths,
                                          const std::vector<std::string>& package_managers,
                                          const std::vector<std::string>& frameworks,
                                          const std::vector<std::string>& config_files,
                                          const std::vector<WorkspaceFile>& files);

// What should make automated changes careful: no branch, uncommitted changes, no test command,
// a walk stopped at its cap.
std::vector<WorkspaceRisk> detect_risks(const GitStatusSummary& git, const std::vector<ProjectCommand>& commands,
                                        bool file_cap_reached);

}  // namespace bv
