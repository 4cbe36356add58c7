/*
 * Derives facts about a workspace from the relative paths of its files, its parsed package.json
 * documents and its root Cargo.toml. Path tests give package managers, config files and important
 * files; the manifests give scripts and, with the config files, frameworks. Those results then
 * feed the command list, the workspace profile and the risks. Many lists are collected through
 * ordered containers, so the same input gives the same order each time, and some callers depend on
 * that order. Manifests that cannot be read or parsed are skipped rather than reported.
 */
#include "automation/scan_detect.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "automation/invocation_rules.hpp"
#include "automation/languages.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The result is a view into `path`, so the string behind it must outlive the result. A path
// without a slash is returned whole.
std::string_view file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

template <size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

bool any_path(const ScanPathSet& paths, auto&& predicate) { return std::any_of(paths.begin(), paths.end(), predicate); }

// Tests the end of the whole path, so manifests in subfolders count as well as the one at the
// root.
bool is_manifest_path(std::string_view path) { return ends_with(path, "package.json"); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

ScanPathSet scan_path_set(const std::vector<WorkspaceFile>& files) {
  ScanPathSet set;
  // The end() is a hint: insertion is cheap when the files arrive in set order and still correct
  // when they do not.
  for (const auto& f : files) set.insert(set.end(), f.path);
  return set;
}

// Keeps the order of `files`. A file that cannot be read, is not valid UTF-8 or does not parse is
// skipped, so one broken manifest does not hide the others. The parsed document may be something
// other than an object, which is why its users check is_object first.
std::vector<PackageManifest> load_package_manifests(const fs::path& root, const std::vector<WorkspaceFile>& files) {
  std::vector<PackageManifest> out;
  for (const auto& f : files) {
    if (!is_manifest_path(f.path)) continue;
    // A manifest that links to a device or a named pipe is left out, not read.
    auto text = read_whole_file((root / f.path).c_str());
    if (!text || !json::is_valid_utf8(*text)) continue;
    auto doc = json::parse(*text, json::ParseMode::Value);
    if (!doc) continue;
    out.push_back({f.path, std::move(*doc)});
  }
  return out;
}

// The names pass through a std::set, so the list is sorted and free of duplicates. detect_commands
// relies on this when it takes the first JavaScript runner. Lock files count at the root only,
// while Cargo.toml, .sln and .csproj files count at any depth.
std::vector<std::string> detect_package_managers(const ScanPathSet& paths) {
  std::set<std::string> names;
  auto at_root = [&](std::string_view name) { return paths.contains(std::string(name)); };
  if (at_root("pnpm-lock.yaml")) names.insert("pnpm");
  if (at_root("package-lock.json")) names.insert("npm");
  if (at_root("yarn.lock")) names.insert("yarn");
  if (at_root("bun.lock") || at_root("bun.lockb")) names.insert("bun");
  // The slash in the suffix keeps a name such as "MyCargo.toml" from matching; the root file has
  // no slash and needs its own test.
  if (at_root("Cargo.toml") || any_path(paths, [](const std::string& p) { return ends_with(p, "/Cargo.toml"); }))
    names.insert("cargo");
  if (at_root("go.mod")) names.insert("go");
  if (at_root("pyproject.toml")) names.insert("python");
  if (at_root("uv.lock")) names.insert("uv");
  if (at_root("poetry.lock")) names.insert("poetry");
  if (at_root("requirements.txt")) names.insert("pip");
  if (at_root("pom.xml")) names.insert("maven");
  if (at_root("build.gradle") || at_root("build.gradle.kts")) names.insert("gradle");
  if (any_path(paths, [](const std::string& p) { return ends_with(p, ".sln") || ends_with(p, ".csproj"); }))
    names.insert("dotnet");
  return {names.begin(), names.end()};
}

std::vector<ProjectScript> detect_scripts(const std::vector<PackageManifest>& manifests) {
  std::vector<ProjectScript> scripts;
  for (const auto& m : manifests) {
    // find is meant for objects, and a manifest may hold an array or a plain value.
    if (!m.document.is_object()) continue;
    const json::Node* s = m.document.find("scripts");
    if (!s || !s->is_object()) continue;
    for (const auto& member : s->members) {
      // A script whose value is not a string is dropped, and the other scripts of that manifest
      // are kept.
      if (member.value.kind != json::Kind::String) continue;
      scripts.push_back({m.source, member.key, member.value.text});
    }
  }
  // Sorted by manifest path, then script name. Being stable, the sort leaves entries equal in both
  // in the order in which they were read.
  std::stable_sort(scripts.begin(), scripts.end(), [](const ProjectScript& a, const ProjectScript& b) {
    if (a.source != b.source) return a.source < b.source;
    return a.name < b.name;
  });
  return scripts;
}

// Reads the manifests itself. A caller that also needs the frameworks should load them once and
// use the other overload.
std::vector<ProjectScript> detect_scripts(const fs::path& root, const std::vector<WorkspaceFile>& files) {
  return detect_scripts(load_package_manifests(root, files));
}

// Matches the last path segment, so a config file counts in any folder. The full path is returned,
// in the order of the set, and detect_frameworks cuts it down to the name again.
std::vector<std::string> detect_config_files(const ScanPathSet& paths) {
  static constexpr std::array<std::string_view, 15> kNames = {
      ".eslintrc",      ".gitignore",      "Cargo.toml",       "Dockerfile",         ".prettierrc",
      ".env.example",   "package.json",    "tsconfig.json",    "pyproject.toml",     "vite.config.ts",
      "vite.config.js", "tauri.conf.json", "appsettings.json", "docker-compose.yml", "pnpm-workspace.yaml"};
  std::vector<std::string> out;
  for (const auto& p : paths) {
    auto name = file_name_of(p);
    if (one_of(name, kNames) || name.starts_with("next.config.") || name.starts_with("tailwind.config.") ||
        ends_with(name, ".csproj") || ends_with(name, ".sln"))
      out.push_back(p);
  }
  return out;
}

// Names match in any folder, but the workflow test is a prefix of the whole path, so just the
// .github folder at the root counts.
std::vector<std::string> detect_important_files(const ScanPathSet& paths) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "go.mod",     "pom.xml",    "README.md",    "AGENTS.md",      "CLAUDE.md",
      "CODEOWNERS", "Cargo.toml", "package.json", "pyproject.toml", "CONTRIBUTING.md"};
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (one_of(file_name_of(p), kNames) || p.starts_with(".github/workflows/")) out.push_back(p);
  return out;
}

ProjectCommand project_command(ProjectCommandKind kind, std::string label, std::string command, std::string source,
                               std::optional<CommandInvocation> invocation) {
  ProjectCommand c;
  // Hashed before the moves below empty the strings. The id depends on source, label and command
  // alone, so an unchanged command keeps its id from scan to scan: the npm install entry hashes
  // "lockfile:Install dependencies (npm):npm install". Changing the wording of a label changes the
  // id.
  c.id = "cmd-" + fnv1a64_hex(fmt("{}:{}:{}", source, label, command));
  c.kind = kind;
  c.label = std::move(label);
  c.command = std::move(command);
  c.source = std::move(source);
  c.invocation = std::move(invocation);
  return c;
}

// The first match wins, so the order of the tests decides names that hold several words:
// "build:test" is a build, "test:lint" a test and "check-format" a lint. Case is ignored. "dev"
// must be the whole name, so "dev:server" ends as other, whereas "start" may stand anywhere in it.
ProjectCommandKind script_kind(std::string_view script_name) {
  std::string name = ascii_lower(script_name);
  if (contains(name, "build")) return ProjectCommandKind::build;
  if (contains(name, "test")) return ProjectCommandKind::test;
  if (contains(name, "lint") || contains(name, "check")) return ProjectCommandKind::lint;
  if (contains(name, "format") || contains(name, "fmt")) return ProjectCommandKind::format;
  if (name == "dev") return ProjectCommandKind::dev;
  if (contains(name, "start")) return ProjectCommandKind::dev;
  return ProjectCommandKind::other;
}

std::vector<ProjectCommand> detect_commands(const ScanPathSet& paths, const std::vector<std::string>& package_managers,
                                            const std::vector<ProjectScript>& scripts) {
  // Keyed so that a later entry with the same key replaces the earlier one. The keys also set the
  // order of the result, whatever the order of insertion: the cargo lines come first, then "dotnet
  // test", "go test ./...", "install:" and "script:".
  std::map<std::string, ProjectCommand> by_key;
  auto put = [&](std::string key, ProjectCommand c) { by_key.insert_or_assign(std::move(key), std::move(c)); };

  // One runner serves the whole workspace. The list from detect_package_managers is sorted, so
  // with both package-lock.json and pnpm-lock.yaml present npm is chosen. Without any of the four,
  // neither an install command nor the scripts are offered.
  auto runner_it = std::find_if(package_managers.begin(), package_managers.end(), [](const std::string& m) {
    return m == "bun" || m == "npm" || m == "pnpm" || m == "yarn";
  });
  if (runner_it != package_managers.end()) {
    const std::string& runner = *runner_it;
    put("install:" + runner,
        project_command(ProjectCommandKind::install, fmt("Install dependencies ({})", runner), runner + " install",
                        "lockfile", command_invocation(runner, {"install"})));
    for (const auto& script : scripts) {
      std::string line;
      std::vector<std::string> args;
      // Yarn is given the script name directly; the other runners get it after "run". The line and
      // the argument list must describe the same call.
      if (runner == "yarn") {
        line = fmt("yarn {}", script.name);
        args = {script.name};
      } else {
        line = fmt("{} run {}", runner, script.name);
        args = {"run", script.name};
      }
      std::optional<std::string> working_dir;
      // The script has to run in the folder of its manifest. With pnpm, "build" from
      // "apps/web/package.json" gives the line "cd apps/web && pnpm run build", while the
      // invocation keeps the arguments "run" and "build" and carries "apps/web" as its working
      // directory. A manifest at the root has no slash, so the folder stays empty and no cd is
      // added.
      auto slash = script.source.rfind('/');
      std::string folder = slash == std::string::npos ? std::string() : script.source.substr(0, slash);
      if (!folder.empty()) {
        std::replace(folder.begin(), folder.end(), '\\', '/');
        line = fmt("cd {} && {}", folder, line);
        working_dir = folder;
      }
      // The manifest path is part of the key, so scripts of the same name in two packages both
      // survive.
      put(fmt("script:{}:{}", script.source, script.name),
          project_command(script_kind(script.name), script.name, std::move(line), script.source,
                          command_invocation_from_owned(runner, std::move(args), std::move(working_dir))));
    }
  }

  // Cargo commands are offered for a root Cargo.toml only, though a nested one is enough for cargo
  // to be listed as a package manager.
  if (paths.contains("Cargo.toml")) {
    struct CargoCommand {
      ProjectCommandKind kind;
      std::string_view label, line;
      std::vector<std::string> args;
    };
    const CargoCommand cargo[] = {
        {ProjectCommandKind::build, "Cargo build", "cargo build --workspace", {"build", "--workspace"}},
        {ProjectCommandKind::test, "Cargo test", "cargo test --workspace", {"test", "--workspace"}},
        {ProjectCommandKind::lint, "Cargo clippy", "cargo clippy --workspace --all-targets",
         {"clippy", "--workspace", "--all-targets"}},
    };
    for (const auto& c : cargo)
      put(std::string(c.line), project_command(c.kind, std::string(c.label), std::string(c.line), "Cargo.toml",
                                               command_invocation_from_owned("cargo", c.args, std::nullopt)));
  }
  if (paths.contains("go.mod"))
    put("go test ./...", project_command(ProjectCommandKind::test, "Go test", "go test ./...", "go.mod",
                                         command_invocation("go", {"test", "./..."})));
  if (any_path(paths, [](const std::string& p) { return ends_with(p, ".sln") || ends_with(p, ".csproj"); }))
    put("dotnet test", project_command(ProjectCommandKind::test, ".NET test", "dotnet test", "solution/project file",
                                       command_invocation("dotnet", {"test"})));

  std::vector<ProjectCommand> out;
  out.reserve(by_key.size());
  // Moves the commands out in key order; the map is not used afterwards.
  for (auto& [key, c] : by_key) out.push_back(std::move(c));
  return out;
}

std::vector<std::string> detect_frameworks(const std::vector<std::string>& config_files,
                                           const std::vector<PackageManifest>& manifests) {
  // Config files and dependencies often point to the same framework; the set reports it once and
  // sorts the names.
  std::set<std::string> found;
  for (const auto& path : config_files) {
    auto name = file_name_of(path);
    if (name == "tauri.conf.json") found.insert("Tauri");
    if (name.starts_with("vite.config.")) found.insert("Vite");
    if (name.starts_with("next.config.")) found.insert("Next.js");
    if (name.starts_with("tailwind.config.")) found.insert("Tailwind CSS");
    if (ends_with(name, ".csproj") || ends_with(name, ".sln")) found.insert(".NET");
  }
  // Maps a dependency's exact name to the framework it shows. Several names may lead to one
  // framework, as react and react-dom do, while a package such as "react-icons" shows nothing by
  // itself. The labels are compared as text further down, so a changed spelling must be changed
  // there too.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kByDependency = {{
      {"vue", "Vue"},
      {"expo", "Expo"},
      {"next", "Next.js"},
      {"vite", "Vite"},
      {"astro", "Astro"},
      {"react", "React"},
      {"react-dom", "React"},
      {"svelte", "Svelte"},
      {"express", "Express"},
      {"fastify", "Fastify"},
      {"tailwindcss", "Tailwind CSS"},
      {"@tailwindcss/vite", "Tailwind CSS"},
      {"@nestjs/core", "NestJS"},
      {"react-native", "React Native"},
      {"@angular/core", "Angular"},
      {"@tauri-apps/api", "Tauri"},
      {"@tauri-apps/cli", "Tauri"},
  }};
  for (const auto& m : manifests) {
    if (!m.document.is_object()) continue;
    // All four groups count alike, and just the dependency names are read, not their versions.
    for (std::string_view member : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
      const json::Node* deps = m.document.find(member);
      if (!deps || !deps->is_object()) continue;
      for (const auto& dep : deps->members)
        for (const auto& [name, framework] : kByDependency)
          if (dep.key == name) found.insert(std::string(framework));
    }
  }
  return {found.begin(), found.end()};
}

std::vector<std::string> detect_frameworks(const fs::path& root, const std::vector<WorkspaceFile>& files,
                                           const std::vector<std::string>& config_files) {
  return detect_frameworks(config_files, load_package_manifests(root, files));
}

// Compares the labels produced by detect_frameworks. Tailwind CSS and Tauri alone do not make a
// workspace a web project.
bool has_web_framework(const std::vector<std::string>& frameworks) {
  static constexpr std::array<std::string_view, 7> kWeb = {"Vue", "Vite", "Astro", "React", "Svelte", "Angular",
                                                           "Next.js"};
  return std::any_of(frameworks.begin(), frameworks.end(), [](const std::string& f) { return one_of(f, kWeb); });
}

bool has_dotnet_api_signal(const ScanPathSet& paths) {
  if (paths.contains("appsettings.json") || paths.contains("Program.cs")) return true;
  return any_path(paths, [](const std::string& p) {
    return ends_with(p, "/appsettings.json") || ends_with(p, "/Program.cs") || contains(p, "/Controllers/");
  });
}

namespace {

// The spelling must match the labels in the dependency table of detect_frameworks.
bool has_backend_framework(const std::vector<std::string>& frameworks) {
  return has(frameworks, "NestJS") || has(frameworks, "Express") || has(frameworks, "Fastify");
}

// True when the root "Cargo.toml" holds a line that reads "[workspace]" once trimmed.
// A Cargo.toml that links to a device or a named pipe is not read (core/whole_file.hpp).
bool is_cargo_workspace(const fs::path& root) {
  auto text = read_whole_file((root / "Cargo.toml").c_str());
  if (!text || !json::is_valid_utf8(*text)) return false;
  std::string_view rest = *text;
  // Each turn cuts off one line. A last line without a newline is taken whole and leaves `rest`
  // empty, which ends the loop. A header such as "[workspace.package]" is not enough by itself.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Drops the carriage return of a file with Windows line endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim(line) == "[workspace]") return true;
  }
  return false;
}

struct SystemTypeInfo {
  std::string_view label;
  // The starting confidence for this type, to which detect_workspace_profile adds its bonuses.
  std::uint8_t base;
};

SystemTypeInfo system_type_info(WorkspaceSystemType type) {
  // There is no default branch, so a compiler that checks switches can point out a new type
  // without a case. Unknown falls through to the low base below.
  switch (type) {
    case WorkspaceSystemType::desktopApp: return {"Desktop app", 90};
    case WorkspaceSystemType::webApp: return {"Web app", 82};
    case WorkspaceSystemType::apiService: return {"API service", 82};
    case WorkspaceSystemType::library: return {"Library/package", 68};
    case WorkspaceSystemType::cliTool: return {"CLI tool", 68};
    case WorkspaceSystemType::mobileApp: return {"Mobile app", 90};
    case WorkspaceSystemType::unknown: break;
  }
  return {"Unknown system", 35};
}

std::string_view shape_label(WorkspaceRepositoryShape shape) {
  switch (shape) {
    case WorkspaceRepositoryShape::singleProject: return "single-project workspace";
    case WorkspaceRepositoryShape::monorepo: return "monorepo";
    case WorkspaceRepositoryShape::unknown: break;
  }
  return "workspace";
}

}  // namespace

// Collects evidence in two rounds, first for the repository's shape and then for its type, and
// notes a signal text for each finding. The signals raise the confidence, and the labels of type
// and shape go into the summary. `frameworks` and `package_managers` should come from the
// detectors above, since their order decides which names the summary shows.
WorkspaceProfile detect_workspace_profile(const fs::path& root, const ScanPathSet& paths,
                                          const std::vector<std::string>& package_managers,
                                          const std::vector<std::string>& frameworks,
                                          const std::vector<std::string>& config_files,
                                          const std::vector<WorkspaceFile>& files) {
  std::set<std::string> signals;
  // Counts layout evidence separately, because `signals` later also receives the text for the
  // system type.
  int monorepo = 0;
  auto monorepo_signal = [&](std::string_view text) {
    signals.insert(std::string(text));
    ++monorepo;
  };
  if (paths.contains("pnpm-workspace.yaml")) monorepo_signal("pnpm workspace file detected");
  if (is_cargo_workspace(root)) monorepo_signal("Cargo workspace detected");
  // Two manifests anywhere are enough, for example one at the root and one in a subfolder.
  if (std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return is_manifest_path(p); }) >= 2)
    monorepo_signal("Multiple package.json files detected");
  if (any_path(paths, [](const std::string& p) { return p.starts_with("apps/"); }) &&
      any_path(paths, [](const std::string& p) { return p.starts_with("packages/"); }))
    monorepo_signal("apps/ and packages/ layout detected");

  WorkspaceProfile profile;
  // One layout signal makes a monorepo. It is tested before the empty path set because
  // is_cargo_workspace reads the disk, not `paths`.
  profile.repository_shape = monorepo >= 1     ? WorkspaceRepositoryShape::monorepo
                             : paths.empty() ? WorkspaceRepositoryShape::unknown
                                               : WorkspaceRepositoryShape::singleProject;

  bool web = has_web_framework(frameworks);
  bool dotnet_api = has_dotnet_api_signal(paths);
  auto type = WorkspaceSystemType::unknown;
  // The first match wins, from the most specific evidence to the weakest. A Tauri app built with
  // React is a desktop app although `web` is true, and a React Native app is mobile although it
  // also depends on react. Moving the web test up would turn both into web apps.
  if (has(frameworks, "Tauri") ||
      std::any_of(config_files.begin(), config_files.end(),
                  [](const std::string& p) { return ends_with(p, "tauri.conf.json"); })) {
    type = WorkspaceSystemType::desktopApp;
    signals.insert("Tauri desktop runtime detected");
  } else if (has(frameworks, "React Native") || has(frameworks, "Expo") || paths.contains("pubspec.yaml")) {
    type = WorkspaceSystemType::mobileApp;
    signals.insert("Mobile application framework detected");
  } else if (has_backend_framework(frameworks) || dotnet_api) {
    type = WorkspaceSystemType::apiService;
    signals.insert("Backend/API service signal detected");
  } else if (web) {
    type = WorkspaceSystemType::webApp;
    signals.insert("Web application framework detected");
  } else if (any_path(paths, [](const std::string& p) { return p == "src/main.rs" || ends_with(p, "/main.rs"); })) {
    type = WorkspaceSystemType::cliTool;
    signals.insert("Executable entrypoint detected");
  } else if (any_path(paths, [](const std::string& p) {
               return p == "src/lib.rs" || ends_with(p, "/lib.rs") || ends_with(p, ".csproj") ||
                      ends_with(p, "pyproject.toml");
             })) {
    type = WorkspaceSystemType::library;
    signals.insert("Library/package metadata detected");
  }
  profile.system_type = type;

  // Checked before the type because the type can hold just one side: React with Express is classed
  // as an API service, yet full stack is recommended.
  if (web && (has_backend_framework(frameworks) || dotnet_api)) {
    profile.recommended_specialization = Specialization::fullStack;
  } else {
    switch (type) {
      case WorkspaceSystemType::desktopApp: profile.recommended_specialization = Specialization::fullStack; break;
      case WorkspaceSystemType::webApp: profile.recommended_specialization = Specialization::frontend; break;
      case WorkspaceSystemType::apiService:
      case WorkspaceSystemType::library:
      case WorkspaceSystemType::cliTool: profile.recommended_specialization = Specialization::backend; break;
      case WorkspaceSystemType::mobileApp: profile.recommended_specialization = Specialization::mobile; break;
      case WorkspaceSystemType::unknown: profile.recommended_specialization = Specialization::unspecified; break;
    }
  }

  auto info = system_type_info(type);
  // Each signal adds 2, up to 8 in all, and any file or layout evidence adds 5. A web app with one
  // signal gets 82 + 2 + 5 = 89. A Tauri app with four layout signals has five, so 90 + 8 + 5 =
  // 103 is cut to 98. An empty folder with no evidence stays at 35.
  unsigned confidence = info.base + static_cast<unsigned>(std::min<size_t>(2 * signals.size(), 8));
  if (!paths.empty() || monorepo >= 1) confidence += 5;
  profile.confidence = static_cast<std::uint8_t>(std::min(confidence, 98u));

  // The limits pick the first entries of each list, and the set then merges duplicates and sorts
  // all names together by byte value, capitals first: Vite, React and npm read "React, Vite, npm".
  std::set<std::string> stack;
  for (size_t i = 0; i < frameworks.size() && i < 4; ++i) stack.insert(frameworks[i]);
  for (size_t i = 0; i < package_managers.size() && i < 3; ++i) stack.insert(package_managers[i]);
  auto languages = summarize_languages(files);
  for (size_t i = 0; i < languages.size() && i < 3; ++i) stack.insert(languages[i].language);
  std::string stack_text;
  for (const auto& s : stack) {
    if (!stack_text.empty()) stack_text += ", ";
    stack_text += s;
  }
  if (stack_text.empty()) stack_text = "limited stack signals";

  // The signals come out in text order, not in the order in which they were found.
  for (const auto& s : signals) {
    if (profile.signals.size() == 8) break;
    profile.signals.push_back(s);
  }
  profile.summary = fmt("{} {} with {}.", info.label, shape_label(profile.repository_shape), stack_text);
  return profile;
}

// The checks are independent, so several risks can be reported at once, in this fixed order. The
// caller may append its own afterwards.
std::vector<WorkspaceRisk> detect_risks(const GitStatusSummary& git, const std::vector<ProjectCommand>& commands,
                                        bool file_cap_reached) {
  std::vector<WorkspaceRisk> risks;
  if (!git.branch)
    risks.push_back({ActionRisk::medium, "No Git branch was detected. Automated changes should be treated carefully."});
  if (git.has_uncommitted_changes)
    risks.push_back({ActionRisk::medium, "The workspace has uncommitted changes. Execution should preserve user work."});
  // Also true for an empty command list, so a workspace without any command gets this risk.
  if (std::none_of(commands.begin(), commands.end(),
                   [](const ProjectCommand& c) { return c.kind == ProjectCommandKind::test; }))
    risks.push_back({ActionRisk::medium, "No test command was detected during the scan."});
  if (file_cap_reached) risks.push_back({ActionRisk::low, fmt("The scan stopped after {} files.", kScanMaxFiles)});
  return risks;
}

}  // namespace bv
