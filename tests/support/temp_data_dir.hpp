#pragma once
// A temporary data directory for one test: while the object lives, the state files that the
// test's thread reads and writes, and those of the commands an AppState made after it runs, live
// in a fresh folder, removed afterwards. The environment is left as it is, so such tests may run
// side by side in one process; a test that starts the application as a child process or needs
// git's global configuration takes a TempHome instead.

#include <filesystem>

#include "desktop/shell/data_dir.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::test {

class TempDataDir {
 public:
  // The data directory (not created yet, as in a fresh home).
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  TempDir root_;
  std::filesystem::path data_dir_ = root_.path() / "Brimvale";
  DataDirScope scope_{DataDir{data_dir_}};
};

}  // namespace bv::test
