#pragma once
// The window-bound services without a window, for the command-line harness and the tests:
// every request is recorded, and the folder chooser answers from a script.
//
// Environment (read when the object is made):
//   BRIMVALE_INVOKE_RECORD       a file that gets one line per request: "about", "pick-folder {title}",
//                                "open {target}"
//   BRIMVALE_INVOKE_PICK_FOLDER  the folder the chooser answers; unset or empty means the user cancels
//   BRIMVALE_INVOKE_OPEN_FAIL    when set, the system opener fails with this text
//   BRIMVALE_INVOKE_TERMINAL_FAIL when set, the sign-in terminal fails with this text; the request
//                                is recorded as "terminal {program} login" either way

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/app_services.hpp"

namespace bv {

class HeadlessServices : public AppServices {
 public:
  HeadlessServices();

  std::expected<void, std::string> open_about_window() override;
  std::optional<std::string> pick_folder(std::string_view title) override;
  std::expected<void, std::string> open_with_system(std::string_view target) override;
  std::expected<void, std::string> open_sign_in_terminal(const std::filesystem::path& program) override;

  std::vector<std::string> requests() const;
  void set_picked_folder(std::optional<std::string> folder);

 private:
  void record(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::optional<std::string> record_file_;
  std::optional<std::string> picked_folder_;
  std::optional<std::string> open_failure_;
  std::optional<std::string> terminal_failure_;
};

}  // namespace bv
