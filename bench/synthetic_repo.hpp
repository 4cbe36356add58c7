/*
 * Writes a synthetic monorepo to disk and supplies the scratch folder it can live in. A shape sets
 * how many source, ignored and dependency files appear, and the generator sends each one through a
 * single writer that creates parent folders on demand. The two ignore texts and the generated
 * paths are made to match, so changing a pattern or a path alone shifts which files a scan sees.
 * The folder owner deletes its tree on destruction, so it must outlive every use of the paths
 * inside it.
 */
#pragma once
// A generator of synthetic repositories for the benchmarks: a JavaScript/TypeScript monorepo
// with a realistic root ".gitignore", nested ".gitignore" files, ignored build and log output, a
// ".git" folder and a "node_modules" tree.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace bv::bench {

namespace fs = std::filesystem;

// With these defaults the generator returns 27 root files plus 6 x (3 + 8 x 50 + 40), which is
// 2685.
struct SyntheticRepoShape {
  int packages = 6;              // packages/pkgN
  int dirs_per_package = 8;      // packages/pkgN/src/modM
  int files_per_dir = 50;        // source files per module folder
  int ignored_per_package = 40;  // generated, temporary and log files the ignore files hide
  int node_modules_packages = 80;
  int node_modules_files = 25;
};

inline constexpr std::string_view kRootGitignore =
    "# dependencies\n"
    "node_modules/\n"
    "/.pnp\n"
    ".pnp.js\n"
    "\n"
    "# testing\n"
    "/coverage\n"
    "\n"
    "# production\n"
    "/build\n"
    "dist/\n"
    "out/\n"
    "\n"
    "# misc\n"
    ".DS_Store\n"
    "*.pem\n"
    "npm-debug.log*\n"
    "yarn-debug.log*\n"
    "yarn-error.log*\n"
    "*.log\n"
    "!important.log\n"
    ".env\n"
    ".env*.local\n"
    "*.tsbuildinfo\n"
    "next-env.d.ts\n"
    "**/__pycache__/\n"
    "*.py[cod]\n"
    ".idea/\n"
    ".vscode/*\n"
    "!.vscode/extensions.json\n"
    "*.swp\n"
    "tmp-*/\n"
    "packages/*/generated/\n";

// The leading slash ties "/tmp/" to the package's own folder, and these rules apply only below it.
inline constexpr std::string_view kPackageGitignore =
    "*.generated.ts\n"
    "!keep.generated.ts\n"
    "/tmp/\n"
    "*.snap\n";

// Replaces any existing content; binary mode keeps the bytes exact.
inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Creates the repository under `root` (which should be empty) and returns the number of files
// written outside ".git" and "node_modules".
inline int generate_synthetic_repository(const fs::path& root, const SyntheticRepoShape& shape) {
  int files = 0;
  // Counts ignored files too; direct write_text calls stay out of the total.
  auto file = [&](const fs::path& p, std::string_view text = "export const x = 1;\n") {
    write_text(p, text);
    ++files;
  };
  // Only a stub with placeholder objects, so a caller that runs Git replaces it with a real
  // repository first.
  write_text(root / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_text(root / ".git" / "info" / "exclude", "# local\n*.local-notes\n");
  for (int i = 0; i < 50; ++i)
    write_text(root / ".git" / "objects" / "ab" / std::to_string(i), "x");
  file(root / ".gitignore", kRootGitignore);
  file(root / "package.json", "{\"private\":true,\"workspaces\":[\"packages/*\"]}\n");
  file(root / "README.md", "# repo\n");
  file(root / ".env");
  file(root / ".vscode" / "extensions.json", "{}\n");
  file(root / ".vscode" / "settings.json", "{}\n");
  file(root / "important.log", "keep\n");
  for (int i = 0; i < 20; ++i) file(root / "logs" / ("run-" + std::to_string(i) + ".log"));

  for (int p = 0; p < shape.packages; ++p) {
    fs::path pkg = root / "packages" / ("pkg" + std::to_string(p));
    file(pkg / "package.json", "{\"name\":\"pkg\",\"scripts\":{\"build\":\"tsc\"}}\n");
    file(pkg / ".gitignore", kPackageGitignore);
    file(pkg / "tsconfig.json", "{}\n");
    for (int d = 0; d < shape.dirs_per_package; ++d) {
      fs::path mod = pkg / "src" / ("mod" + std::to_string(d));
      for (int f = 0; f < shape.files_per_dir; ++f) {
        static constexpr std::string_view kExts[] = {".ts", ".tsx", ".json", ".md", ".css"};
        // The extensions cycle, so 50 files give ten of each.
        file(mod / ("file" + std::to_string(f) + std::string(kExts[f % 5])));
      }
    }
    for (int i = 0; i < shape.ignored_per_package; ++i) {
      // Cases 0 and 1 are hidden by the package's ignore file, the others by the root one; 40
      // files give eight per case.
      switch (i % 5) {
        case 0:
          file(pkg / "src" / ("gen" + std::to_string(i) + ".generated.ts"));
          break;
        case 1:
          file(pkg / "tmp" / ("scratch" + std::to_string(i)));
          break;
        case 2:
          file(pkg / "generated" / ("api" + std::to_string(i) + ".ts"));
          break;
        case 3:
          file(pkg / "dist" / ("bundle" + std::to_string(i) + ".js"));
          break;
        default:
          file(pkg / "__pycache__" / ("m" + std::to_string(i) + ".pyc"));
          break;
      }
    }
  }
  for (int n = 0; n < shape.node_modules_packages; ++n) {
    fs::path dep = root / "node_modules" / ("dep" + std::to_string(n));
    write_text(dep / "package.json", "{}\n");
    for (int f = 0; f < shape.node_modules_files; ++f) {
      write_text(dep / "lib" / ("f" + std::to_string(f) + ".js"), "module.exports = 1;\n");
    }
  }
  return files;
}

// A temporary folder removed at exit of the scope.
class BenchTempDir {
 public:
  BenchTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "bv-bench-XXXXXX").string();
    // mkdtemp fills in the X characters in place, hence the mutable buffer. On failure path_ stays
    // empty.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = fs::canonical(tmpl);
  }
  ~BenchTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time.
  BenchTempDir(const BenchTempDir&) = delete;
  BenchTempDir& operator=(const BenchTempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace bv::bench
