/*
 * Answers requests meant for a window from values read at construction, logging each request
 * before answering it. The log is kept in memory and, if configured, appended to a file. One mutex
 * guards the log and the folder answer, which can be replaced later.
 */
#include "desktop/app/headless_services.hpp"

#include <cstdlib>
#include <fstream>

namespace bv {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, so an empty BRIMVALE_INVOKE_OPEN_FAIL causes no failure.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
}  // namespace

HeadlessServices::HeadlessServices()
    : record_file_(env("BRIMVALE_INVOKE_RECORD")),
      picked_folder_(env("BRIMVALE_INVOKE_PICK_FOLDER")),
      open_failure_(env("BRIMVALE_INVOKE_OPEN_FAIL")),
      terminal_failure_(env("BRIMVALE_INVOKE_TERMINAL_FAIL")) {}

void HeadlessServices::record(std::string line) {
  std::lock_guard lock(mutex_);
  if (record_file_) {
    // Closed at the end of this block, so the line is flushed before the caller gets its answer.
    std::ofstream out(*record_file_, std::ios::app);
    out << line << '\n';
  }
  requests_.push_back(std::move(line));
}

std::expected<void, std::string> HeadlessServices::open_about_window() {
  record("about");
  return {};
}

std::optional<std::string> HeadlessServices::pick_folder(std::string_view title) {
  record("pick-folder " + std::string(title));
  // Locked only after record() returns: it takes the same non-recursive mutex.
  std::lock_guard lock(mutex_);
  return picked_folder_;
}

std::expected<void, std::string> HeadlessServices::open_with_system(std::string_view target) {
  record("open " + std::string(target));
  // Needs no lock, as only the constructor sets it.
  if (open_failure_) return std::unexpected(*open_failure_);
  return {};
}

std::expected<void, std::string> HeadlessServices::open_sign_in_terminal(const std::filesystem::path& program) {
  record("terminal " + program.string() + " login");
  if (terminal_failure_) return std::unexpected(*terminal_failure_);
  return {};
}

std::vector<std::string> HeadlessServices::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HeadlessServices::set_picked_folder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  picked_folder_ = std::move(folder);
}

}  // namespace bv
