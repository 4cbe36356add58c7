#pragma once
// The application data directory: $XDG_DATA_HOME/Brimvale, else $HOME/.local/share/Brimvale.
// The application reads it from the environment once at start-up and keeps it in its state; the
// command dispatcher opens a `DataDirScope` with it around each command, so every state file a
// command reads or writes lives there. A test opens a scope on a temporary folder instead of
// changing the environment. Nothing here creates the folder; each writer creates it right before
// it writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bv {

using PathResult = std::expected<std::filesystem::path, std::string>;

// The folder of the state files, or why none could be resolved (every state file then answers
// that message).
struct DataDir {
  PathResult folder;
};

// The data directory the environment names ("failed to resolve local data directory" when
// neither variable holds an absolute path).
DataDir data_dir_from_environment();

// While it lives, the state files this thread reads and writes live in `dir`. Scopes nest: the
// innermost one counts. A thread a command starts opens one with the command's folder.
class DataDirScope {
 public:
  explicit DataDirScope(DataDir dir);
  ~DataDirScope();
  DataDirScope(const DataDirScope&) = delete;
  DataDirScope& operator=(const DataDirScope&) = delete;

  // The innermost scope's data directory on this thread, or null when none is open.
  static const DataDir* current();

 private:
  DataDir dir_;
  DataDirScope* outer_;
};

// This thread's data directory: the innermost scope's, else the environment's.
DataDir current_data_dir();
PathResult app_data_dir();
// The data directory joined with a file or folder name.
PathResult app_data_path(std::string_view name);

}  // namespace bv
