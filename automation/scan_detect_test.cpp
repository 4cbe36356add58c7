// The detectors of a scan on hand-made file lists (and manifests written to a temporary folder).

#include "automation/scan_detect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Builds the walk result from bare paths, in the order given, with no language set. Nothing is
// written to disk, so a test that reads contents must create those files itself.
std::vector<WorkspaceFile> files_of(const Strings& paths) {
  std::vector<WorkspaceFile> files;
  for (const auto& p : paths) files.push_back({p, std::nullopt, 1});
  return files;
}

// The set sorts and drops repeats, so the order in which a test lists its paths can't influence a
// detector that takes a ScanPathSet.
ScanPathSet set_of(const Strings& paths) { return {paths.begin(), paths.end()}; }

// Keeps the order and count of the commands, so one comparison checks the sorting as well as the
// texts, before single entries are looked up by index.
Strings lines_of(const std::vector<ProjectCommand>& commands) {
  Strings out;
  for (const auto& c : commands) out.push_back(c.command);
  return out;
}

// The result must be sorted by manager name, not by the file that gave it away: "build.gradle.kts"
// is the first path in the set, yet "gradle" comes fifth. The Cargo and .csproj rules also match
// below the root, here through "crates/x/Cargo.toml" and "src/App.csproj".
TEST(PackageManagers, EveryRuleInByteOrder) {
  EXPECT_EQ(detect_package_managers(set_of({"pnpm-lock.yaml", "package-lock.json", "yarn.lock", "bun.lockb",
                                            "crates/x/Cargo.toml", "go.mod", "pyproject.toml", "uv.lock",
                                            "poetry.lock", "requirements.txt", "pom.xml", "build.gradle.kts",
                                            "src/App.csproj"})),
            (Strings{"bun", "cargo", "dotnet", "go", "gradle", "maven", "npm", "pip", "pnpm", "poetry", "python", "uv",
                     "yarn"}));
  // Root-only rules ignore nested files; a package.json alone names nothing.
  EXPECT_EQ(detect_package_managers(set_of({"package.json", "web/yarn.lock", "a/go.mod", "Yarn.lock"})), Strings{});
  // A manager can have more than one marker file: "bun.lock" counts like "bun.lockb" above, and a
  // .sln file counts like a .csproj.
  EXPECT_EQ(detect_package_managers(set_of({"bun.lock", "x.sln"})), (Strings{"bun", "dotnet"}));
}

// One path set feeds both detectors, so the two expected lists show where their rules differ:
// "Cargo.toml" and "apps/web/package.json" are in both, ".gitignore" only in the first,
// "README.md" only in the second.
TEST(ConfigAndImportantFiles, MatchFileNamesAtAnyDepth) {
  auto paths = set_of({"web/tailwind.config.ts", "next.config.mjs", "tailwind.js", "Cargo.toml", "a/b/App.csproj",
                       ".github/workflows/ci.yml", "docs/.github/workflows/ci.yml", "README.md", "readme.md",
                       "x/CODEOWNERS", "apps/web/package.json", ".gitignore", "vite.config.mjs"});
  // Accepted extensions belong to each tool, not to a shared list: "next.config.mjs" is a match
  // but "vite.config.mjs" isn't. The order is by byte, so "." sorts before "C", and "C" before
  // "a".
  EXPECT_EQ(detect_config_files(paths), (Strings{".gitignore", "Cargo.toml", "a/b/App.csproj", "apps/web/package.json",
                                                 "next.config.mjs", "web/tailwind.config.ts"}));
  // The workflow rule is tied to the root, so the copy under "docs/" is left out, while CODEOWNERS
  // and package.json match in subfolders. Case matters: "readme.md" is no match for "README.md".
  EXPECT_EQ(detect_important_files(paths),
            (Strings{".github/workflows/ci.yml", "Cargo.toml", "README.md", "apps/web/package.json", "x/CODEOWNERS"}));
}

// Mixes good manifests with ones that can't be used. A bad manifest has to drop out quietly
// without costing the others their scripts.
TEST(Scripts, EveryManifestSortedBySourceThenName) {
  test::TempDir dir;
  // "n" holds a number and must be skipped. "test" stands before "build" here but after it in the
  // result, which shows the sort by name.
  test::write_file(dir.path() / "package.json", R"({"scripts":{"test":"vitest","build":"vite build","n":5}})");
  // The repeated key must give one script, with the last value "vite --host".
  test::write_file(dir.path() / "apps/web/package.json", R"({"scripts":{"dev":"vite","dev":"vite --host"}})");
  test::write_file(dir.path() / "legacy-package.json", R"({"scripts":{"old":"make"}})");
  // One closing brace is missing, so parsing fails and the whole manifest is dropped, including
  // the readable "x" member.
  test::write_file(dir.path() / "broken/package.json", R"({"scripts":{"x":"y"})");
  // The lone byte 0xE9 isn't valid UTF-8, so this manifest is rejected although its JSON structure
  // is complete.
  test::write_file(dir.path() / "latin1/package.json", "{\"scripts\":{\"x\":\"\xE9\"}}");
  // Valid JSON, but "scripts" is an array and so has no named members to list.
  test::write_file(dir.path() / "array/package.json", R"({"scripts":["a"]})");
  // "missing/package.json" is listed but was never written, as when a file vanishes between the
  // walk and the read.
  auto scripts = detect_scripts(dir.path(), files_of({"package.json", "apps/web/package.json", "legacy-package.json",
                                                      "broken/package.json", "latin1/package.json",
                                                      "array/package.json", "missing/package.json"}));
  EXPECT_EQ(scripts, (std::vector<ProjectScript>{{"apps/web/package.json", "dev", "vite --host"},
                                                 {"legacy-package.json", "old", "make"},
                                                 {"package.json", "build", "vite build"},
                                                 {"package.json", "test", "vitest"}}));
}

// Names that fit several rules pin their precedence: "build:test" is a build and "format:check" is
// lint. Some words match inside a name, so "publish:latest" becomes a test through the "test" in
// "latest", and "prestart" is dev. "dev" must be the whole name, which leaves "dev:web" as other.
// Case is ignored.
TEST(Commands, ScriptKindsFromNames) {
  const std::pair<const char*, ProjectCommandKind> cases[] = {
      {"build:test", ProjectCommandKind::build},    {"typecheck", ProjectCommandKind::lint},
      {"format:check", ProjectCommandKind::lint},   {"fmt", ProjectCommandKind::format},
      {"Dev", ProjectCommandKind::dev},             {"dev:web", ProjectCommandKind::other},
      {"start:prod", ProjectCommandKind::dev},      {"prestart", ProjectCommandKind::dev},
      {"publish:latest", ProjectCommandKind::test}, {"postinstall", ProjectCommandKind::other},
      {"LINT", ProjectCommandKind::lint},
  };
  // Streaming the name into the failure text shows which row failed, since all rows share this one
  // check.
  for (const auto& [name, kind] : cases) EXPECT_EQ(script_kind(name), kind) << name;
}

TEST(Commands, OrderIdsAndInvocationsAcrossToolchains) {
  auto paths = set_of({"Cargo.toml", "go.mod", "package-lock.json", "package.json"});
  auto commands = detect_commands(paths, detect_package_managers(paths), {{"package.json", "lint", "eslint ."}});
  // The index-based checks below rely on this order: three Cargo commands at 0 to 2, Go at 3, the
  // install at 4 and the script at 5.
  EXPECT_EQ(lines_of(commands), (Strings{"cargo build --workspace", "cargo clippy --workspace --all-targets",
                                         "cargo test --workspace", "go test ./...", "npm install", "npm run lint"}));
  // Literal ids pin the hash and its input text. For the install command that input is
  // "lockfile:Install dependencies (npm):npm install", so rewording a label or source changes the
  // id even if the command stays the same.
  EXPECT_EQ(commands[3].id, "cmd-c5bb66a678ef1862");
  EXPECT_EQ(commands[4].id, "cmd-41b9479848964e7a");
  EXPECT_EQ(commands[4].label, "Install dependencies (npm)");
  EXPECT_EQ(commands[4].source, "lockfile");
  // An invocation holds the program, its separate arguments and an optional folder; no folder is
  // set for a command that belongs to the root.
  EXPECT_EQ(commands[4].invocation, (CommandInvocation{"npm", {"install"}, std::nullopt}));
  EXPECT_EQ(commands[1].invocation, (CommandInvocation{"cargo", {"clippy", "--workspace", "--all-targets"}, std::nullopt}));
  EXPECT_EQ(commands[1].kind, ProjectCommandKind::lint);
  EXPECT_EQ(commands[5].kind, ProjectCommandKind::lint);
  EXPECT_EQ(commands[5].label, "lint");
  EXPECT_EQ(commands[5].source, "package.json");
  // Rebuilding each command without an invocation must give the same id, so the invocation can't
  // be part of the hash.
  for (const auto& c : commands) EXPECT_EQ(c.id, project_command(c.kind, c.label, c.command, c.source, {}).id);
}

TEST(Commands, RunnersFoldersAndRefusedInvocations) {
  // The scripts are deliberately out of order and include names and a folder that are awkward to
  // run, to separate the display text from the structured invocation.
  std::vector<ProjectScript> scripts = {{"apps/web/package.json", "dev", "vite"},
                                        {"package.json", "build", "tsc"},
                                        {"package.json", "bad\nname", "x"},
                                        {"package.json", "my build", "x"},
                                        {" web /package.json", "dev", "x"}};
  // Both managers are present, but npm comes first in the list, so it provides the single install
  // command and runs the scripts of each manifest, nested ones included.
  auto npm = detect_commands(set_of({"package-lock.json", "yarn.lock"}), {"npm", "yarn"}, scripts);
  ASSERT_EQ(npm.size(), 6u);
  // The install command precedes the scripts, which sort by source and then name. A space sorts
  // before "a", so the " web " folder leads; within the root manifest "bad" comes before "build",
  // and "build" before "my build".
  EXPECT_EQ(lines_of(npm), (Strings{"npm install", "cd  web  && npm run dev", "cd apps/web && npm run dev",
                                    "npm run bad\nname", "npm run build", "npm run my build"}));
  EXPECT_EQ(npm[1].invocation, std::nullopt);  // folder with surrounding spaces
  // The text needs a "cd" prefix, but the invocation carries the folder in its own field and keeps
  // the arguments free of shell syntax.
  EXPECT_EQ(npm[2].invocation, (CommandInvocation{"npm", {"run", "dev"}, "apps/web"}));
  EXPECT_EQ(npm[2].kind, ProjectCommandKind::dev);
  EXPECT_EQ(npm[2].source, "apps/web/package.json");
  EXPECT_EQ(npm[3].invocation, std::nullopt);  // control character in the name
  EXPECT_EQ(npm[4].invocation, (CommandInvocation{"npm", {"run", "build"}, std::nullopt}));
  // A space inside a script name is accepted, because the name stays one argument, "my build". In
  // the plain command text it would read as two words.
  EXPECT_EQ(npm[5].invocation, (CommandInvocation{"npm", {"run", "my build"}, std::nullopt}));
  EXPECT_EQ(npm[5].kind, ProjectCommandKind::build);

  // Yarn runs a script by its bare name, so there is no "run" in either the text or the arguments.
  auto yarn = detect_commands(set_of({"yarn.lock"}), {"yarn"}, {{"package.json", "build", "tsc"}});
  EXPECT_EQ(lines_of(yarn), (Strings{"yarn install", "yarn build"}));
  EXPECT_EQ(yarn[1].invocation, (CommandInvocation{"yarn", {"build"}, std::nullopt}));

  // With no scripts given, the install command remains on its own, and the first manager in the
  // list, bun, decides it.
  auto bun = detect_commands(set_of({"bun.lockb"}), {"bun", "npm"}, {});
  ASSERT_EQ(bun.size(), 1u);
  EXPECT_EQ(bun[0].label, "Install dependencies (bun)");
  EXPECT_EQ(bun[0].command, "bun install");

  // Without a script runner the scripts stay listed elsewhere but yield no command.
  EXPECT_TRUE(detect_commands(set_of({"package.json"}), {}, {{"package.json", "test", "jest"}}).empty());
}

// The nested Cargo.toml makes "cargo" a detected manager, yet yields no Cargo commands, since
// those need the manifest at the root. The .NET command has no such limit: "src/App.csproj" is
// enough.
TEST(Commands, NestedCargoAndDotnet) {
  auto paths = set_of({"crates/a/Cargo.toml", "src/App.csproj"});
  auto commands = detect_commands(paths, detect_package_managers(paths), {});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].label, ".NET test");
  EXPECT_EQ(commands[0].command, "dotnet test");
  EXPECT_EQ(commands[0].source, "solution/project file");
  EXPECT_EQ(commands[0].kind, ProjectCommandKind::test);
}

TEST(Frameworks, ConfigNamesAndDependencies) {
  test::TempDir dir;
  // Dependency names are compared as keys; their versions play no part. The "peerDependencies"
  // value is an array rather than an object, so "vue" in it must not produce Vue.
  test::write_file(dir.path() / "package.json",
                   R"({"dependencies":{"react":"18","@tauri-apps/api":"2","react-router":"6"},)"
                   R"("devDependencies":{"vite":"5","@tauri-apps/cli-extra":"1"},"peerDependencies":["vue"]})");
  test::write_file(dir.path() / "server/package.json", R"({"optionalDependencies":{"express":"4"}})");
  // A closing brace is missing here too, so Svelte must not appear in the result.
  test::write_file(dir.path() / "bad/package.json", R"({"dependencies":{"svelte":"4"})");
  // These names are passed directly and don't exist on disk, so they are judged by name alone.
  // Vite is found here and in "devDependencies" but must be listed once.
  Strings config = {"vite.config.ts", "web/next.config.js", "tailwind.config.cjs", "App.sln"};
  EXPECT_EQ(detect_frameworks(dir.path(), files_of({"package.json", "server/package.json", "bad/package.json"}), config),
            (Strings{".NET", "Express", "Next.js", "React", "Tailwind CSS", "Tauri", "Vite"}));
}

// One row of the table below: inputs first, then the expected profile. The frameworks and package
// managers are set by hand and needn't agree with the paths, so a row can isolate one rule.
struct ProfileCase {
  const char* name;
  Strings paths;
  Strings frameworks;
  Strings package_managers;
  std::string cargo_toml;  // written to the root when not empty
  WorkspaceSystemType type;
  WorkspaceRepositoryShape shape;
  Specialization specialization;
  int confidence;
  Strings signals;
};

// Several rows satisfy more than one rule and so fix the precedence: Tauri beats React, Express
// beats React (an API service, though still full stack), and React Native beats React.
TEST(Profile, Classification) {
  using T = WorkspaceSystemType;
  using S = WorkspaceRepositoryShape;
  using P = Specialization;
  // The confidence figures follow from a base per type plus the points for signals. A library has
  // 75 with one signal, so its base is 73, and five signals give 73 + 8 = 81. A Tauri app has 97
  // with one signal, so its base is 95; five would make 103, but 98 is expected, which shows an
  // upper limit.
  const ProfileCase cases[] = {
      {"empty", {}, {}, {}, "", T::unknown, S::unknown, P::unspecified, 35, {}},
      {"files without signal", {"notes.txt"}, {}, {}, "", T::unknown, S::singleProject, P::unspecified, 40, {}},
      {"tauri react vite",
       {"src-tauri/tauri.conf.json"},
       {"React", "Tauri", "Vite"},
       {},
       "",
       T::desktopApp,
       S::singleProject,
       P::fullStack,
       97,
       {"Tauri desktop runtime detected"}},
      {"web with express",
       {"package.json"},
       {"Express", "React"},
       {},
       "",
       T::apiService,
       S::singleProject,
       P::fullStack,
       89,
       {"Backend/API service signal detected"}},
      {"react native",
       {"package.json"},
       {"React", "React Native"},
       {},
       "",
       T::mobileApp,
       S::singleProject,
       P::mobile,
       97,
       {"Mobile application framework detected"}},
      {"pubspec", {"pubspec.yaml"}, {}, {}, "", T::mobileApp, S::singleProject, P::mobile, 97,
       {"Mobile application framework detected"}},
      {"dotnet api", {"Program.cs", "Api.csproj"}, {".NET"}, {"dotnet"}, "", T::apiService, S::singleProject,
       P::backend, 89, {"Backend/API service signal detected"}},
      {"web app", {"index.html"}, {"Vue"}, {}, "", T::webApp, S::singleProject, P::frontend, 89,
       {"Web application framework detected"}},
      {"library", {"src/lib.rs"}, {}, {}, "", T::library, S::singleProject, P::backend, 75,
       {"Library/package metadata detected"}},
      {"root main.rs is no entry point", {"main.rs"}, {}, {}, "", T::unknown, S::singleProject, P::unspecified, 40, {}},
      {"cargo workspace",
       {"Cargo.toml", "a/src/lib.rs", "b/src/main.rs"},
       {},
       {"cargo"},
       "[package]\r\n  [workspace]  \r\nmembers = []\n",
       T::cliTool,
       S::monorepo,
       P::backend,
       77,
       {"Cargo workspace detected", "Executable entrypoint detected"}},
      {"longer table header", {"Cargo.toml"}, {}, {}, "[workspace.package]\n", T::unknown, S::singleProject,
       P::unspecified, 40, {}},
      {"pnpm workspace below the root", {"web/pnpm-workspace.yaml"}, {}, {}, "", T::unknown, S::singleProject,
       P::unspecified, 40, {}},
      {"five signals",
       {"pnpm-workspace.yaml", "apps/a/package.json", "packages/b/package.json", "Cargo.toml"},
       {"Tauri"},
       {},
       "[workspace]\n",
       T::desktopApp,
       S::monorepo,
       P::fullStack,
       98,
       {"Cargo workspace detected", "Multiple package.json files detected", "Tauri desktop runtime detected",
        "apps/ and packages/ layout detected", "pnpm workspace file detected"}},
      // Each signal adds two points, at most eight in all.
      {"library with five signals",
       {"pnpm-workspace.yaml", "apps/a/package.json", "packages/b/package.json", "Cargo.toml", "src/lib.rs"},
       {},
       {},
       "[workspace]\n",
       T::library,
       S::monorepo,
       P::backend,
       81,
       {"Cargo workspace detected", "Library/package metadata detected", "Multiple package.json files detected",
        "apps/ and packages/ layout detected", "pnpm workspace file detected"}},
      {"four monorepo signals only",
       {"pnpm-workspace.yaml", "apps/a/package.json", "packages/b/package.json", "Cargo.toml"},
       {},
       {},
       "[workspace]\n",
       T::unknown,
       S::monorepo,
       P::unspecified,
       48,
       {"Cargo workspace detected", "Multiple package.json files detected", "apps/ and packages/ layout detected",
        "pnpm workspace file detected"}},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps one row's Cargo.toml from being read by the next.
    test::TempDir dir;
    // This is the only file a row puts on disk. The rows with CRLF line ends and spaces around
    // "[workspace]" require the line to be trimmed before it is compared, while
    // "[workspace.package]" must not match.
    if (!c.cargo_toml.empty()) test::write_file(dir.path() / "Cargo.toml", c.cargo_toml);
    auto paths = set_of(c.paths);
    // The configuration files are derived from the row's paths by the real detector, so a change
    // to its name list can also alter these results.
    auto profile = detect_workspace_profile(dir.path(), paths, c.package_managers, c.frameworks,
                                            detect_config_files(paths), files_of(c.paths));
    EXPECT_EQ(profile.system_type, c.type) << c.name;
    EXPECT_EQ(profile.repository_shape, c.shape) << c.name;
    EXPECT_EQ(profile.recommended_specialization, c.specialization) << c.name;
    EXPECT_EQ(profile.confidence, c.confidence) << c.name;
    // Compares the whole list, so the order counts: "Cargo", "Multiple" and "Tauri" come before
    // the lower-case "apps/" and "pnpm".
    EXPECT_EQ(profile.signals, c.signals) << c.name;
  }
}

TEST(Profile, CargoTomlThatIsNoRegularFileIsNotRead) {
  // A cloned repository may hold a Cargo.toml linking to a named pipe or a device; reading it would
  // block or never end.
  test::TempDir dir;
  // Opening a named pipe for reading normally waits until someone opens it for writing, and nobody
  // does here. If the detector opened it, the test would hang rather than fail.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "pipe", dir.path() / "Cargo.toml");
  auto profile = detect_workspace_profile(dir.path(), {}, {}, {}, {}, {});
  EXPECT_EQ(profile.repository_shape, WorkspaceRepositoryShape::unknown);
  // Removes the link, not the pipe it points to. The name must be free again, because
  // create_symlink fails on an existing path.
  fs::remove(dir.path() / "Cargo.toml");
  // This device delivers zero bytes without ever reaching an end, so a reader that waits for the
  // end of the file would not return.
  fs::create_symlink("/dev/zero", dir.path() / "Cargo.toml");
  EXPECT_TRUE(detect_workspace_profile(dir.path(), {}, {}, {}, {}, {}).signals.empty());
}

TEST(Profile, SummaryStackText) {
  test::TempDir dir;
  auto empty = detect_workspace_profile(dir.path(), {}, {}, {}, {}, {});
  EXPECT_EQ(empty.summary, "Unknown system workspace with limited stack signals.");

  // First four frameworks, first three package managers, first three languages by name.
  std::vector<WorkspaceFile> files = {{"a.ts", "TypeScript", 1}, {"b.go", "Go", 1}, {"c.c", "C", 1},
                                      {"d.css", "CSS", 1},        {"e.json", "JSON", 1}};
  // The path set is taken from the same records, so both arguments describe the same five files.
  Strings paths;
  for (const auto& f : files) paths.push_back(f.path);
  // Vue falls out as the fifth framework and yarn as the fourth manager; of the languages C, CSS
  // and Go are kept, JSON and TypeScript dropped. The ten remaining names are then merged and
  // sorted by byte, which puts bun, go and npm last and keeps "Go" and "go" as separate entries.
  auto profile = detect_workspace_profile(dir.path(), set_of(paths), {"bun", "go", "npm", "yarn"},
                                          {"Astro", "React", "Svelte", "Vite", "Vue"}, {}, files);
  EXPECT_EQ(profile.summary, "Web app single-project workspace with Astro, C, CSS, Go, React, Svelte, Vite, bun, go, npm.");
}

TEST(Risks, InOrderWithTheCapMessage) {
  // A default status has no branch and reports no changes, so the uncommitted-changes risk must be
  // missing from the first result.
  GitStatusSummary no_branch;
  auto all = detect_risks(no_branch, {}, true);
  GitStatusSummary dirty{"", true, std::nullopt, std::nullopt};
  // The label and command are just "t", so the kind alone must be what marks this as a test
  // command and suppresses that risk.
  auto some = detect_risks(dirty, {project_command(ProjectCommandKind::test, "t", "t", "s", {})}, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (WorkspaceRisk{ActionRisk::medium,
                                   "No Git branch was detected. Automated changes should be treated carefully."}));
  EXPECT_EQ(all[1], (WorkspaceRisk{ActionRisk::medium, "No test command was detected during the scan."}));
  // The caller passes only a flag, so the number 2000 comes from the detector's side; if the cap
  // changes, this text has to change with it.
  EXPECT_EQ(all[2], (WorkspaceRisk{ActionRisk::low, "The scan stopped after 2000 files."}));
  ASSERT_EQ(some.size(), 1u);  // an empty branch text still counts as a branch
  EXPECT_EQ(some[0], (WorkspaceRisk{ActionRisk::medium,
                                    "The workspace has uncommitted changes. Execution should preserve user work."}));
}

}  // namespace
}  // namespace bv
