#pragma once
// Undoing a `git apply` that failed halfway. Git checks a patch whole but writes it file by file:
// a write that fails midway (a file standing where the patch needs a folder, a full disk) leaves
// the files before it changed. The files a patch is about to write are saved first, in memory,
// and put back when git fails, so the working tree is as it was.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bv {

class PatchRollback {
 public:
  // Saves each workspace-relative path below `root`: a regular file's bytes and permissions, or
  // that nothing is there, and which folders above it are missing. A path reached through a
  // symbolic link, or holding anything but a regular file, is left alone (git writes neither).
  static PatchRollback save(const std::filesystem::path& root, const std::vector<std::string>& paths);

  // Puts every saved file back where it now differs, removes what stands where nothing was, and
  // removes the folders that were missing. Returns the paths it could not put back.
  std::vector<std::string> restore() const;

 private:
  enum class Was { absent, file, untouchable };
  struct Saved {
    std::string path;
    Was was = Was::untouchable;
    std::string bytes;
    mode_t mode = 0;
  };
  std::filesystem::path root_;
  std::vector<Saved> saved_;
  std::vector<std::filesystem::path> missing_folders_;  // deepest first
};

}  // namespace bv
