#pragma once
// A temporary HOME for one test: HOME points at a fresh folder, XDG_DATA_HOME and
// XDG_CONFIG_HOME are unset, and everything is put back and removed afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bv::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // $HOME/.local/share/Brimvale
  std::filesystem::path data_dir() const;

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh empty temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace bv::test
