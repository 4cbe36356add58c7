/*
 * Removes what dead processes left in the state folders: temporaries, judged by the pid in their
 * name, and lock files, judged by whether their lock can be taken at once. Each sweep lists a
 * folder first and deletes afterwards, so the directory does not change under the iterator.
 * Failures to list or remove are ignored.
 */
#include "desktop/shell/stale_temporaries.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace fs = std::filesystem;

bool is_dead_writers_temporary(std::string_view name) {
  if (!name.starts_with('.')) return false;
  // The last match counts, as the file's own name may contain the marker: ".a.tmp-b.tmp-12-0"
  // gives pid 12 and counter 0.
  const size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = name.substr(at + 5);
  long pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') return false;
  std::string_view counter = rest.substr(static_cast<size_t>(end - rest.data()) + 1);
  if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 only asks whether the process exists. EPERM means it runs under another user, so
  // ESRCH alone proves it gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_dead_writers_temporaries(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_dead_writers_temporary(it->path().filename().native())) dead.push_back(it->path());
  }
  for (const auto& path : dead) fs::remove_all(path, ec);
}

void remove_dead_writers_temporaries_of_state_files() {
  auto top = app_data_dir();
  if (!top) return;
  // A set, so that a folder shared by several state files is swept once.
  std::set<fs::path> folders{*top};
  for (const StateFileSpec* spec : state_files::all()) {
    // The key only fills a family's placeholder; just the parent folder is used.
    if (auto path = spec->path("key")) folders.insert(path->parent_path());
  }
  for (const auto& folder : folders) remove_dead_writers_temporaries(folder);
}

void remove_unheld_lock_files(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 6 is the leading dot plus ".lock": ".abc.lock" has 9 characters and yields "abc", which
    // must be longer than the prefix.
    if (name.size() > prefix.size() + 6 && name.starts_with('.') && name.ends_with(".lock") &&
        std::string_view(name).substr(1).starts_with(prefix))
      files.push_back(folder / name.substr(1, name.size() - 6));
  }
  // Taken only when nobody holds it, and removed as it is let go.
  for (const auto& file : files) (void)try_lock_state_file(file);
}

}  // namespace bv
