#pragma once
// The application data directory: $XDG_DATA_HOME/Brimvale, else $HOME/.local/share/Brimvale.
// Nothing here creates it; each writer creates the folder right before it writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bv {

using PathResult = std::expected<std::filesystem::path, std::string>;

PathResult app_data_dir();
// The data directory joined with a file or folder name.
PathResult app_data_path(std::string_view name);

}  // namespace bv
