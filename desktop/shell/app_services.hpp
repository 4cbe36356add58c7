#pragma once
// The services a command reaches through the window: the About window, the folder chooser, the
// system opener and the sign-in terminal. The GTK shell implements them for real; the command-line harness and the
// tests use a headless stand-in that records what was asked and answers from a script.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

class AppServices {
 public:
  virtual ~AppServices() = default;

  // Opens the About window, or brings the open one forward.
  virtual std::expected<void, std::string> open_about_window() = 0;

  // Shows the folder chooser titled `title` and blocks the calling worker thread until the user
  // picks a folder (its path) or cancels (nullopt). Never called on the GUI thread.
  virtual std::optional<std::string> pick_folder(std::string_view title) = 0;

  // Hands `target` (a URL or a file path) to the system opener without waiting for it.
  // Fails with the system's description when the opener cannot be started.
  virtual std::expected<void, std::string> open_with_system(std::string_view target) = 0;

  // Opens a terminal window that runs "`program` login" without waiting for it. Fails with the
  // reason no terminal could be started.
  virtual std::expected<void, std::string> open_sign_in_terminal(const std::filesystem::path& program) = 0;
};

}  // namespace bv
