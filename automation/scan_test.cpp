// Whole scans of small fixture folders, compared with their exact JSON. The values that depend on
// the moment and the machine (the time, the root folder, the fingerprint hash) are checked and
// then replaced; files are compared in path order since the walk keeps the file system's order.

#include "automation/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "automation/scan_fingerprint.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Builds small source trees in a temporary folder, scans them and compares the result with JSON
// written out by hand. A test fills the root through write(), and scan_json() runs the scan and
// swaps the values that vary for fixed ones. Where commands are expected, number_command_ids()
// must then do the same for their ids before the comparison with the text joined by scan_text().
// File sizes are compared exactly, so changing one byte of a fixture means changing its sizeBytes,
// its language's total and the fingerprint's totalBytes. The last tests check single fields,
// ignore rules and error messages instead of whole scans.
class ScanFixture : public ::testing::Test {
 protected:
  test::TempHome home;  // no global excludes file, no Git configuration of the user
  test::TempDir dir;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  // Members are built in the order they are declared, so dir must stay above this line and above
  // root. The ceiling keeps Git, when it starts in root, from finding a repository in dir or
  // further up, such as one that holds the machine's temporary folder.
  test::ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", fs::canonical(dir.path()).string()};
  // Only dir is resolved, because canonical() fails on a path that does not exist and "ws" is
  // created later, in SetUp(). The extra level gives root a parent that the test owns, which the
  // ignore test needs for its ".git" and ".ignore" above the root.
  fs::path root = fs::canonical(dir.path()) / "ws";

  void SetUp() override { fs::create_directories(root); }
  // The path is relative to root and may name folders that do not exist yet, as in "src/main.rs".
  // The content gets no line end added, so "x" is expected as 1 byte and the default as an empty
  // file.
  void write(const std::string& rel, std::string_view content = "") { test::write_file(root / rel, content); }

  // The scan as JSON with the volatile values checked and replaced.
  Json scan_json() {
    auto scan = scan_workspace_path("ws-test", root);
    // GoogleTest evaluates the streamed message only when the check fails, so error() is not
    // called on a scan that succeeded.
    EXPECT_TRUE(scan) << scan.error().message();
    // EXPECT_TRUE records the failure and carries on, so this return is what keeps *scan from
    // being read without a value. ASSERT_TRUE is no substitute here: it returns without a value,
    // which a function returning Json does not allow.
    if (!scan) return {};
    Json j = to_json(*scan);
    EXPECT_EQ(j["rootPath"], root.string());
    EXPECT_GT(j["generatedAt"].get<std::uint64_t>(), 0u);
    // Both times must come from the same moment. This has to be compared before the two are
    // overwritten with 1 below, after which they would be equal whatever the scan had returned.
    EXPECT_EQ(j["freshness"]["checkedAt"], j["generatedAt"]);
    EXPECT_EQ(j["fingerprint"]["hash"].get<std::string>().size(), 16u);
    // The folder is walked a second time and the fingerprint worked out from that walk alone, so
    // the scan's own value is checked without writing a hash into the test. Nothing may change the
    // folder between the two walks.
    auto walk = collect_scan_files(root);
    EXPECT_EQ(scan->fingerprint, workspace_fingerprint_for_entries(walk->fingerprint_entries));
    j["rootPath"] = "ROOT";
    j["generatedAt"] = 1;
    j["freshness"]["checkedAt"] = 1;
    j["fingerprint"]["hash"] = "HASH";
    // Only the files are sorted; languages, scripts, commands and signals keep the scan's order,
    // so the tests check that order too. Paths compare byte by byte: "App.tsx" comes before
    // "app.json", and "src-tauri/..." before "src/App.tsx" because '-' is below '/'. Expected file
    // lists must be written in this order.
    std::sort(j["files"].begin(), j["files"].end(),
              [](const Json& a, const Json& b) { return a["path"].get<std::string>() < b["path"].get<std::string>(); });
    return j;
  }

  // Suits scans that find no commands, since the command ids are left as they are. Tests with
  // commands call scan_json() and number_command_ids() themselves. Both sides are compared as
  // parsed JSON, so spacing in the expected text has no effect, and a mismatch prints the whole
  // actual scan.
  void expect_scan(std::string_view expected) {
    Json actual = scan_json();
    Json want = Json::parse(expected);
    EXPECT_EQ(actual, want) << actual.dump(1);
  }
};

// The parts every fixture below shares: no Git working copy, so no branch.
constexpr std::string_view kHeader = R"("workspaceId":"ws-test","rootPath":"ROOT","generatedAt":1,)";
// The 1 is the value scan_json() puts in place of the real time. The trailing comma belongs to the
// fragment, because scan_text() joins it directly to whatever follows.
constexpr std::string_view kFreshness =
    R"("freshness":{"status":"fresh","checkedAt":1,"reason":"Scan was generated from the current workspace state."},)";
// Not inserted by scan_text() itself: each caller places it inside `middle`, straight after the
// files array. It brings its own trailing comma.
constexpr std::string_view kNoGit =
    R"("git":{"branch":null,"hasUncommittedChanges":false,"remoteUrl":null,"remoteHost":null},)";
// Has no trailing comma, unlike the fragments above, because it is an element of the risks array
// and the caller writes the separators. Where both risks are expected, this one comes first.
constexpr std::string_view kNoBranchRisk =
    R"({"level":"medium","message":"No Git branch was detected. Automated changes should be treated carefully."})";
// Expected when no command of kind "test" was found. The Rust, npm and .NET fixtures yield such a
// command and leave this risk out; the mobile and desktop ones have only other scripts and include
// it.
constexpr std::string_view kNoTestRisk =
    R"({"level":"medium","message":"No test command was detected during the scan."})";
constexpr std::string_view kLimits = R"("limits":{"maxFiles":2000,"reached":false})";

// Joins the pieces into one JSON object. `profile` and `fingerprint` are whole objects without a
// comma, `middle` is a run of members that must end in a comma, and `risks` holds the array's
// elements without the brackets.
std::string scan_text(std::string_view profile, std::string_view fingerprint, std::string_view middle,
                      std::string_view risks, std::string_view limits = kLimits) {
  // "{{" and "}}" give one literal brace each, so the text opens with "{" followed by kHeader and
  // closes with kLimits followed by "}". Braces inside the arguments are not read as format text,
  // so the pieces passed in hold plain JSON.
  return fmt("{{{}\"profile\":{},\"fingerprint\":{},{}{}\"risks\":[{}],{}}}", kHeader, profile, fingerprint,
             kFreshness, middle, risks, limits);
}

// The baseline: with nothing to go on, the profile still carries a confidence of 35 and both
// medium risks. The shape is "unknown" only because there are no files; in OverTheCap, plain text
// files alone make it a single project.
TEST_F(ScanFixture, EmptyFolder) {
  expect_scan(scan_text(
      R"({"systemType":"unknown","repositoryShape":"unknown","recommendedSpecialization":"unspecified","confidence":35,)"
      R"("summary":"Unknown system workspace with limited stack signals.","signals":[]})",
      R"({"fileCount":0,"totalBytes":0,"hash":"HASH"})",
      fmt(R"("files":[],{}"languages":[],"packageManagers":[],"frameworks":[],"scripts":[],"commands":[],)"
          R"("configFiles":[],"importantFiles":[],)",
          kNoGit),
      fmt("{},{}", kNoBranchRisk, kNoTestRisk)));
}

// The three commands expected from a Cargo.toml at the root, shared by both Rust tests. They are
// passed to fmt as an argument, so the "}}" that closes a nested object is written once. The later
// tests write commands inside the format string itself and need "}}}}" for the same two braces.
constexpr std::string_view kCargoCommands =
    R"({"id":"cmd-ID0","kind":"build","label":"Cargo build","command":"cargo build --workspace","source":"Cargo.toml",)"
    R"("invocation":{"executable":"cargo","args":["build","--workspace"],"workingDir":null}},)"
    R"({"id":"cmd-ID1","kind":"lint","label":"Cargo clippy","command":"cargo clippy --workspace --all-targets",)"
    R"("source":"Cargo.toml","invocation":{"executable":"cargo","args":["clippy","--workspace","--all-targets"],"workingDir":null}},)"
    R"({"id":"cmd-ID2","kind":"test","label":"Cargo test","command":"cargo test --workspace","source":"Cargo.toml",)"
    R"("invocation":{"executable":"cargo","args":["test","--workspace"],"workingDir":null}})";

// Command ids are checked against their definition, then replaced by their position.
void number_command_ids(Json& j) {
  // The position is part of the new id, so a change in the order of the commands fails the
  // comparison as well.
  int i = 0;
  for (auto& c : j["commands"]) {
    // An id is "cmd-" plus the hash of source, label and command joined by colons, for example of
    // "Cargo.toml:Cargo build:cargo build --workspace". It is read here before the next statement
    // overwrites it. Two scripts that are both called "test" still get different ids, since their
    // source and command differ.
    EXPECT_EQ(c["id"], "cmd-" + fnv1a64_hex(fmt("{}:{}:{}", c["source"].get<std::string>(),
                                                 c["label"].get<std::string>(), c["command"].get<std::string>())));
    c["id"] = fmt("cmd-ID{}", i++);
  }
}

// A crate with an entry point, expected as a CLI tool. Cargo.lock has no language, so it counts in
// the 4 files and 51 bytes (7 + 24 + 7 + 13) but not in the languages list. The expected cargo
// test command is why only the branch risk remains.
TEST_F(ScanFixture, RustCrate) {
  write("Cargo.toml", "[package]\nname = \"tool\"\n");
  write("Cargo.lock", "# lock\n");
  write("src/main.rs", "fn main() {}\n");
  write("README.md", "# Tool\n");
  // Build output must be left out: its 6 bytes would make the total 57 and the file count 5.
  write("target/debug/tool", "binary");
  Json j = scan_json();
  number_command_ids(j);
  EXPECT_EQ(
      j, Json::parse(scan_text(
             R"({"systemType":"cliTool","repositoryShape":"singleProject","recommendedSpecialization":"backend",)"
             R"("confidence":75,"summary":"CLI tool single-project workspace with Markdown, Rust, TOML, cargo.",)"
             R"("signals":["Executable entrypoint detected"]})",
             R"({"fileCount":4,"totalBytes":51,"hash":"HASH"})",
             fmt(R"("files":[{"path":"Cargo.lock","language":null,"sizeBytes":7},)"
                 R"({"path":"Cargo.toml","language":"TOML","sizeBytes":24},)"
                 R"({"path":"README.md","language":"Markdown","sizeBytes":7},)"
                 R"({"path":"src/main.rs","language":"Rust","sizeBytes":13}],{})"
                 R"("languages":[{"language":"Markdown","fileCount":1,"totalBytes":7},)"
                 R"({"language":"Rust","fileCount":1,"totalBytes":13},{"language":"TOML","fileCount":1,"totalBytes":24}],)"
                 R"("packageManagers":["cargo"],"frameworks":[],"scripts":[],"commands":[{}],)"
                 R"("configFiles":["Cargo.toml"],"importantFiles":["Cargo.toml","README.md"],)",
                 kNoGit, kCargoCommands),
             kNoBranchRisk)))
      << j.dump(1);
}

// Three manifests still give one set of three cargo commands, with the root Cargo.toml as their
// source. The [workspace] table and the crates below it are expected as a monorepo. Language
// totals add up over the crates: Rust is 13 + 3 = 16 bytes, TOML is 35 + 10 + 10 = 55.
TEST_F(ScanFixture, RustWorkspace) {
  write("Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
  write("crates/core/Cargo.toml", "[package]\n");
  write("crates/core/src/lib.rs", "//\n");
  write("crates/cli/Cargo.toml", "[package]\n");
  write("crates/cli/src/main.rs", "fn main() {}\n");
  Json j = scan_json();
  number_command_ids(j);
  EXPECT_EQ(
      j, Json::parse(scan_text(
             R"({"systemType":"cliTool","repositoryShape":"monorepo","recommendedSpecialization":"backend",)"
             R"("confidence":77,"summary":"CLI tool monorepo with Rust, TOML, cargo.",)"
             R"("signals":["Cargo workspace detected","Executable entrypoint detected"]})",
             R"({"fileCount":5,"totalBytes":71,"hash":"HASH"})",
             fmt(R"("files":[{"path":"Cargo.toml","language":"TOML","sizeBytes":35},)"
                 R"({"path":"crates/cli/Cargo.toml","language":"TOML","sizeBytes":10},)"
                 R"({"path":"crates/cli/src/main.rs","language":"Rust","sizeBytes":13},)"
                 R"({"path":"crates/core/Cargo.toml","language":"TOML","sizeBytes":10},)"
                 R"({"path":"crates/core/src/lib.rs","language":"Rust","sizeBytes":3}],{})"
                 R"("languages":[{"language":"Rust","fileCount":2,"totalBytes":16},)"
                 R"({"language":"TOML","fileCount":3,"totalBytes":55}],)"
                 R"("packageManagers":["cargo"],"frameworks":[],"scripts":[],"commands":[{}],)"
                 R"("configFiles":["Cargo.toml","crates/cli/Cargo.toml","crates/core/Cargo.toml"],)"
                 R"("importantFiles":["Cargo.toml","crates/cli/Cargo.toml","crates/core/Cargo.toml"],)",
                 kNoGit, kCargoCommands),
             kNoBranchRisk)))
      << j.dump(1);
}

// Scripts from several package.json files become commands. One from a subfolder has a display text
// with "cd apps/web && ", while its invocation carries the folder in workingDir and keeps plain
// npm arguments. The install command comes first, then the scripts by source path and name. The
// delimiter J is used for the install label because the text "(npm)" followed by a quote would end
// an ordinary raw string.
TEST_F(ScanFixture, NpmMonorepo) {
  write("package.json", R"({"private":true,"scripts":{"build":"turbo build","test":"turbo test","lint":"eslint ."}})");
  write("package-lock.json", "{}");
  write("tsconfig.json", "{}");
  write(".github/workflows/ci.yml", "on: push\n");
  write("apps/web/package.json",
        R"({"scripts":{"dev":"vite"},"dependencies":{"react":"18"},"devDependencies":{"vite":"5"}})");
  write("apps/web/src/main.tsx", "x");
  write("packages/ui/package.json", R"({"scripts":{"test":"vitest"}})");
  write("packages/ui/index.ts", "y");
  // Neither this package nor the dist bundle below may appear. If node_modules were walked, its
  // script "x" would show up in scripts and commands, and the 8 files and 219 bytes would grow.
  write("node_modules/left-pad/package.json", R"({"scripts":{"x":"y"}})");
  write("apps/web/dist/bundle.js", "z");
  Json j = scan_json();
  number_command_ids(j);
  EXPECT_EQ(
      j,
      Json::parse(scan_text(
          R"({"systemType":"webApp","repositoryShape":"monorepo","recommendedSpecialization":"frontend",)"
          R"("confidence":93,"summary":"Web app monorepo with JSON, React, TypeScript, Vite, YAML, npm.",)"
          R"("signals":["Multiple package.json files detected","Web application framework detected",)"
          R"("apps/ and packages/ layout detected"]})",
          R"({"fileCount":8,"totalBytes":219,"hash":"HASH"})",
          fmt(R"("files":[{"path":".github/workflows/ci.yml","language":"YAML","sizeBytes":9},)"
              R"({"path":"apps/web/package.json","language":"JSON","sizeBytes":87},)"
              R"({"path":"apps/web/src/main.tsx","language":"TypeScript","sizeBytes":1},)"
              R"({"path":"package-lock.json","language":"JSON","sizeBytes":2},)"
              R"({"path":"package.json","language":"JSON","sizeBytes":88},)"
              R"({"path":"packages/ui/index.ts","language":"TypeScript","sizeBytes":1},)"
              R"({"path":"packages/ui/package.json","language":"JSON","sizeBytes":29},)"
              R"({"path":"tsconfig.json","language":"JSON","sizeBytes":2}],{})"
              R"("languages":[{"language":"JSON","fileCount":5,"totalBytes":208},)"
              R"({"language":"TypeScript","fileCount":2,"totalBytes":2},{"language":"YAML","fileCount":1,"totalBytes":9}],)"
              R"("packageManagers":["npm"],"frameworks":["React","Vite"],)"
              R"("scripts":[{"source":"apps/web/package.json","name":"dev","command":"vite"},)"
              R"({"source":"package.json","name":"build","command":"turbo build"},)"
              R"({"source":"package.json","name":"lint","command":"eslint ."},)"
              R"({"source":"package.json","name":"test","command":"turbo test"},)"
              R"({"source":"packages/ui/package.json","name":"test","command":"vitest"}],)"
              R"J("commands":[{{"id":"cmd-ID0","kind":"install","label":"Install dependencies (npm))J" R"J(","command":"npm install",)J"
              R"("source":"lockfile","invocation":{{"executable":"npm","args":["install"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID1","kind":"dev","label":"dev","command":"cd apps/web && npm run dev",)"
              R"("source":"apps/web/package.json","invocation":{{"executable":"npm","args":["run","dev"],"workingDir":"apps/web"}}}},)"
              R"({{"id":"cmd-ID2","kind":"build","label":"build","command":"npm run build","source":"package.json",)"
              R"("invocation":{{"executable":"npm","args":["run","build"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID3","kind":"lint","label":"lint","command":"npm run lint","source":"package.json",)"
              R"("invocation":{{"executable":"npm","args":["run","lint"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID4","kind":"test","label":"test","command":"npm run test","source":"package.json",)"
              R"("invocation":{{"executable":"npm","args":["run","test"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID5","kind":"test","label":"test","command":"cd packages/ui && npm run test",)"
              R"("source":"packages/ui/package.json","invocation":{{"executable":"npm","args":["run","test"],"workingDir":"packages/ui"}}}}],)"
              R"("configFiles":["apps/web/package.json","package.json","packages/ui/package.json","tsconfig.json"],)"
              R"("importantFiles":[".github/workflows/ci.yml","apps/web/package.json","package.json","packages/ui/package.json"],)",
              kNoGit),
          kNoBranchRisk)))
      << j.dump(1);
}

// The solution and the project file together give a single test command, whose source is the fixed
// text "solution/project file" and not a path. That text is also what goes into the command's id.
TEST_F(ScanFixture, DotnetProject) {
  write("Shop.sln", "sln");
  write("src/Api/Api.csproj", "<Project/>");
  write("src/Api/Program.cs", "var app;");
  write("src/Api/appsettings.json", "{}");
  write("src/Api/Controllers/OrdersController.cs", "class C {}");
  // Unlike target, node_modules and dist in the tests above, this bin folder is expected in the
  // scan: its 3 bytes are part of the 36, and the file is listed without a language.
  write("src/Api/bin/Debug/Api.dll", "dll");
  Json j = scan_json();
  number_command_ids(j);
  EXPECT_EQ(
      j,
      Json::parse(scan_text(
          R"({"systemType":"apiService","repositoryShape":"singleProject","recommendedSpecialization":"backend",)"
          R"("confidence":89,"summary":"API service single-project workspace with .NET, C#, JSON, dotnet.",)"
          R"("signals":["Backend/API service signal detected"]})",
          R"({"fileCount":6,"totalBytes":36,"hash":"HASH"})",
          fmt(R"("files":[{"path":"Shop.sln","language":null,"sizeBytes":3},)"
              R"({"path":"src/Api/Api.csproj","language":null,"sizeBytes":10},)"
              R"({"path":"src/Api/Controllers/OrdersController.cs","language":"C#","sizeBytes":10},)"
              R"({"path":"src/Api/Program.cs","language":"C#","sizeBytes":8},)"
              R"({"path":"src/Api/appsettings.json","language":"JSON","sizeBytes":2},)"
              R"({"path":"src/Api/bin/Debug/Api.dll","language":null,"sizeBytes":3}],{})"
              R"("languages":[{"language":"C#","fileCount":2,"totalBytes":18},{"language":"JSON","fileCount":1,"totalBytes":2}],)"
              R"("packageManagers":["dotnet"],"frameworks":[".NET"],"scripts":[],)"
              R"("commands":[{{"id":"cmd-ID0","kind":"test","label":".NET test","command":"dotnet test",)"
              R"("source":"solution/project file","invocation":{{"executable":"dotnet","args":["test"],"workingDir":null}}}}],)"
              R"("configFiles":["Shop.sln","src/Api/Api.csproj","src/Api/appsettings.json"],"importantFiles":[],)",
              kNoGit),
          kNoBranchRisk)))
      << j.dump(1);
}

// React is present too, but the expected type is the mobile app. The yarn.lock selects yarn, whose
// commands are written without "run": "yarn ios", where npm and pnpm use "npm run build" and "pnpm
// run tauri". The script name decides the kind here: "start" becomes "dev", while "ios" falls
// under "other".
TEST_F(ScanFixture, MobileProject) {
  write("package.json", R"({"scripts":{"start":"expo start","ios":"expo run:ios"},)"
                        R"("dependencies":{"expo":"50","react":"18","react-native":"0.73"}})");
  write("yarn.lock", "# yarn\n");
  write("App.tsx", "export {}");
  write("app.json", "{}");
  Json j = scan_json();
  number_command_ids(j);
  EXPECT_EQ(
      j,
      Json::parse(scan_text(
          R"({"systemType":"mobileApp","repositoryShape":"singleProject","recommendedSpecialization":"mobile",)"
          R"("confidence":97,"summary":"Mobile app single-project workspace with Expo, JSON, React, React Native, TypeScript, yarn.",)"
          R"("signals":["Mobile application framework detected"]})",
          R"({"fileCount":4,"totalBytes":137,"hash":"HASH"})",
          fmt(R"("files":[{"path":"App.tsx","language":"TypeScript","sizeBytes":9},)"
              R"({"path":"app.json","language":"JSON","sizeBytes":2},)"
              R"({"path":"package.json","language":"JSON","sizeBytes":119},)"
              R"({"path":"yarn.lock","language":null,"sizeBytes":7}],{})"
              R"("languages":[{"language":"JSON","fileCount":2,"totalBytes":121},)"
              R"({"language":"TypeScript","fileCount":1,"totalBytes":9}],)"
              R"("packageManagers":["yarn"],"frameworks":["Expo","React","React Native"],)"
              R"("scripts":[{"source":"package.json","name":"ios","command":"expo run:ios"},)"
              R"({"source":"package.json","name":"start","command":"expo start"}],)"
              R"J("commands":[{{"id":"cmd-ID0","kind":"install","label":"Install dependencies (yarn))J" R"J(","command":"yarn install",)J"
              R"("source":"lockfile","invocation":{{"executable":"yarn","args":["install"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID1","kind":"other","label":"ios","command":"yarn ios","source":"package.json",)"
              R"("invocation":{{"executable":"yarn","args":["ios"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID2","kind":"dev","label":"start","command":"yarn start","source":"package.json",)"
              R"("invocation":{{"executable":"yarn","args":["start"],"workingDir":null}}}}],)"
              R"("configFiles":["package.json"],"importantFiles":["package.json"],)",
              kNoGit),
          fmt("{},{}", kNoBranchRisk, kNoTestRisk))))
      << j.dump(1);
}

// Mixes a web front end with a Rust part and expects the Tauri desktop type, one project and a
// full-stack specialization. Cargo is listed as a package manager, yet no cargo commands are
// expected; here the only Cargo.toml lies in src-tauri, not at the root.
TEST_F(ScanFixture, DesktopProject) {
  write("package.json", R"({"scripts":{"tauri":"tauri"},"dependencies":{"@tauri-apps/api":"2","react":"18"},)"
                        R"("devDependencies":{"@tauri-apps/cli":"2","vite":"5"}})");
  write("pnpm-lock.yaml", "lockfileVersion: 9\n");
  write("vite.config.ts", "export default {}");
  write("src/App.tsx", "x");
  write("src-tauri/tauri.conf.json", "{}");
  write("src-tauri/Cargo.toml", "[package]\n");
  write("src-tauri/src/main.rs", "fn main() {}\n");
  Json j = scan_json();
  number_command_ids(j);
  EXPECT_EQ(
      j,
      Json::parse(scan_text(
          R"({"systemType":"desktopApp","repositoryShape":"singleProject","recommendedSpecialization":"fullStack",)"
          R"("confidence":97,"summary":"Desktop app single-project workspace with JSON, React, Rust, TOML, Tauri, Vite, cargo, pnpm.",)"
          R"("signals":["Tauri desktop runtime detected"]})",
          R"({"fileCount":7,"totalBytes":196,"hash":"HASH"})",
          fmt(R"("files":[{"path":"package.json","language":"JSON","sizeBytes":134},)"
              R"({"path":"pnpm-lock.yaml","language":"YAML","sizeBytes":19},)"
              R"({"path":"src-tauri/Cargo.toml","language":"TOML","sizeBytes":10},)"
              R"({"path":"src-tauri/src/main.rs","language":"Rust","sizeBytes":13},)"
              R"({"path":"src-tauri/tauri.conf.json","language":"JSON","sizeBytes":2},)"
              R"({"path":"src/App.tsx","language":"TypeScript","sizeBytes":1},)"
              R"({"path":"vite.config.ts","language":"TypeScript","sizeBytes":17}],{})"
              R"("languages":[{"language":"JSON","fileCount":2,"totalBytes":136},{"language":"Rust","fileCount":1,"totalBytes":13},)"
              R"({"language":"TOML","fileCount":1,"totalBytes":10},{"language":"TypeScript","fileCount":2,"totalBytes":18},)"
              R"({"language":"YAML","fileCount":1,"totalBytes":19}],)"
              R"("packageManagers":["cargo","pnpm"],"frameworks":["React","Tauri","Vite"],)"
              R"("scripts":[{"source":"package.json","name":"tauri","command":"tauri"}],)"
              R"J("commands":[{{"id":"cmd-ID0","kind":"install","label":"Install dependencies (pnpm))J" R"J(","command":"pnpm install",)J"
              R"("source":"lockfile","invocation":{{"executable":"pnpm","args":["install"],"workingDir":null}}}},)"
              R"({{"id":"cmd-ID1","kind":"other","label":"tauri","command":"pnpm run tauri","source":"package.json",)"
              R"("invocation":{{"executable":"pnpm","args":["run","tauri"],"workingDir":null}}}}],)"
              R"("configFiles":["package.json","src-tauri/Cargo.toml","src-tauri/tauri.conf.json","vite.config.ts"],)"
              R"("importantFiles":["package.json","src-tauri/Cargo.toml"],)",
              kNoGit),
          fmt("{},{}", kNoBranchRisk, kNoTestRisk))))
      << j.dump(1);
}

TEST_F(ScanFixture, OverTheCap) {
  // One file more than the limit of 2000, each of 1 byte, so the kept files and their bytes both
  // come to 2000. Which file is dropped depends on the order of the folder, so the checks below
  // use counts and not names.
  for (int i = 0; i < 2001; ++i) write(fmt("f{}.txt", i), "x");
  Json j = scan_json();
  EXPECT_EQ(j["files"].size(), 2000u);
  // The fingerprint covers the files that were kept, not all 2001 in the folder.
  EXPECT_EQ(j["fingerprint"]["fileCount"], 2000);
  EXPECT_EQ(j["fingerprint"]["totalBytes"], 2000);
  EXPECT_EQ(j["limits"], Json::parse(R"({"maxFiles":2000,"reached":true})"));
  // The low risk about the limit comes after the two medium ones. Its braces are doubled because
  // it stands in the format string, while the other two risks are arguments.
  EXPECT_EQ(j["risks"], Json::parse(fmt(R"([{},{},{{"level":"low","message":"The scan stopped after 2000 files."}}])",
                                        kNoBranchRisk, kNoTestRisk)));
  EXPECT_EQ(j["profile"]["summary"], "Unknown system single-project workspace with limited stack signals.");
}

// Scans the same tree twice, before and after it becomes part of a repository, so the first
// comparison must run before ".git" is created. notes/b.tmp is missing both times because of
// notes/.ignore. In the second scan a.log goes through "*.log", keep.log stays through
// "!keep.log", and notes/c.md goes through the parent's "c.md". The ignore files inside the root
// are themselves listed.
TEST_F(ScanFixture, GitignoreOnlyInsideARepositoryIgnoreEverywhere) {
  write(".gitignore", "*.log\n!keep.log\n");
  write("a.log", "a");
  write("keep.log", "k");
  write("notes/.ignore", "*.tmp\n");
  write("notes/b.tmp", "b");
  write("notes/c.md", "c");
  // Scans afresh at each call, so it sees the files added between the two comparisons, and sorts
  // the paths because the walk's order is not fixed.
  auto listed = [&] {
    auto scan = scan_workspace_path("ws-test", root);
    std::vector<std::string> paths;
    for (const auto& f : scan->files) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  // Outside any repository only ".ignore" counts.
  EXPECT_EQ(listed(), (std::vector<std::string>{".gitignore", "a.log", "keep.log", "notes/.ignore", "notes/c.md"}));
  // Inside one (a ".git" above the root counts too), ".gitignore" applies with its negation, and
  // the ignore file of a folder above the root applies as well.
  fs::create_directories(root.parent_path() / ".git");
  // write() puts files below root, so the parent's ignore file is written with the full path.
  test::write_file(root.parent_path() / ".ignore", "c.md\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{".gitignore", "keep.log", "notes/.ignore"}));
}

// A bad folder comes back as an error value, not as an empty scan. A missing path and a path to a
// regular file have their own messages, each ending in the full path that was passed in.
TEST_F(ScanFixture, FolderErrors) {
  EXPECT_EQ(scan_workspace_path("ws-test", root / "missing").error().message(),
            "workspace path does not exist: " + (root / "missing").string());
  write("file.txt");
  EXPECT_EQ(scan_workspace_path("ws-test", root / "file.txt").error().message(),
            "workspace path is not a directory: " + (root / "file.txt").string());
}

}  // namespace
}  // namespace bv
