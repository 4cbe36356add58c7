#include "desktop/shell/data_dir.hpp"

#include <cstdlib>

#include "core/try.hpp"

namespace bv {

PathResult app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "Brimvale";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Brimvale";
  return std::unexpected("failed to resolve local data directory");
}

PathResult app_data_path(std::string_view name) {
  auto dir = BV_TRY(app_data_dir());
  return dir / name;
}

}  // namespace bv
