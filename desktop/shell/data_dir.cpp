/*
 * Keeps a chain of open scopes per thread and takes the data folder from the innermost one,
 * reading the environment on each call when none is open.
 */
#include "desktop/shell/data_dir.hpp"

#include <cstdlib>
#include <utility>

#include "core/try.hpp"

namespace bv {

namespace {
// The scopes open on this thread, innermost first.
thread_local DataDirScope* innermost_scope = nullptr;
}  // namespace

DataDir data_dir_from_environment() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over in favour of HOME, so the folder never depends on
  // the working directory.
  if (xdg && xdg[0] == '/') return {std::filesystem::path(xdg) / "Brimvale"};
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return {std::filesystem::path(home) / ".local" / "share" / "Brimvale"};
  return {std::unexpected("failed to resolve local data directory")};
}

DataDirScope::DataDirScope(DataDir dir) : dir_(std::move(dir)), outer_(innermost_scope) { innermost_scope = this; }

// Scopes must end in reverse order of opening, on the thread that opened them, or the chain would
// point at a dead scope.
DataDirScope::~DataDirScope() { innermost_scope = outer_; }

const DataDir* DataDirScope::current() { return innermost_scope ? &innermost_scope->dir_ : nullptr; }

DataDir current_data_dir() {
  if (const DataDir* dir = DataDirScope::current()) return *dir;
  return data_dir_from_environment();
}

PathResult app_data_dir() { return current_data_dir().folder; }

PathResult app_data_path(std::string_view name) {
  auto dir = BV_TRY(app_data_dir());
  return dir / name;
}

}  // namespace bv
