/*
 * Gives tests fresh folders under the system's temporary directory and removes them when the
 * owning object ends. TempHome also redirects the process-wide environment, so everything in the
 * process sees the change until its destructor restores the saved values.
 */
#include "tests/support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/whole_file.hpp"

namespace bv::test {

namespace fs = std::filesystem;

namespace {
fs::path make_temp_dir(const char* prefix) {
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}
}  // namespace

TempHome::TempHome() : root_(make_temp_dir("brimvale-home-")) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const char* v = std::getenv(name);
    // nullopt records that the variable was unset, which the destructor must tell apart from set
    // but empty.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  setenv("HOME", root_.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempHome::data_dir() const { return root_ / ".local" / "share" / "Brimvale"; }

TempDir::TempDir() : path_(make_temp_dir("brimvale-tmp-")) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  // Read at its size in one go: tests compare files of tens of MiB.
  auto text = read_whole_file(path.c_str());
  // A failed read gives the same empty string as an empty file.
  return text ? std::move(*text) : std::string();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace bv::test
