#pragma once
// The records of a workspace scan: the result `workspace_scan` returns and caches, which the page
// later sends back whole as the `scan` argument of the drafting commands, and its parts. Also the
// per-file entry that the walk hands to the fingerprint (a plain value, never stored or sent).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/command_invocation.hpp"
#include "core/enums.hpp"
#include "core/workspace_records.hpp"

namespace bv {

// The file cap of a scan's walk.
inline constexpr std::uint64_t kScanMaxFiles = 2000;

__extension__ typedef unsigned __int128 FileTimeNanos;

// One listed file of a scan.
struct WorkspaceFile {
  std::string path;                     // relative to the root, "/" between folders ("src/main.rs")
  std::optional<std::string> language;  // from the extension; none when it names no language
  std::uint64_t size_bytes = 0;

  static constexpr std::string_view record_name = "WorkspaceFile";
  static constexpr auto fields() {
    using T = WorkspaceFile;
    return std::tuple{req("path", &T::path), opt("language", &T::language), req("sizeBytes", &T::size_bytes)};
  }
  bool operator==(const WorkspaceFile&) const = default;
};

// What the fingerprint reads of one listed file: the same path and size as its WorkspaceFile and
// the modification time in nanoseconds since the Unix epoch (0 when unknown or before the epoch).
struct WorkspaceFingerprintEntry {
  std::string path;
  std::uint64_t size_bytes = 0;
  FileTimeNanos modified_nanos = 0;
  bool operator==(const WorkspaceFingerprintEntry&) const = default;
};

// Files and bytes of one language among the listed files.
struct LanguageSummary {
  std::string language;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;

  static constexpr std::string_view record_name = "LanguageSummary";
  static constexpr auto fields() {
    using T = LanguageSummary;
    return std::tuple{req("language", &T::language), req("fileCount", &T::file_count),
                      req("totalBytes", &T::total_bytes)};
  }
  bool operator==(const LanguageSummary&) const = default;
};

struct ScanLimits {
  std::uint64_t max_files = kScanMaxFiles;
  bool reached = false;  // the walk stopped at the cap

  static constexpr std::string_view record_name = "ScanLimits";
  static constexpr auto fields() {
    using T = ScanLimits;
    return std::tuple{req("maxFiles", &T::max_files), req("reached", &T::reached)};
  }
  bool operator==(const ScanLimits&) const = default;
};

// One script of one package.json manifest.
struct ProjectScript {
  std::string source;  // the manifest's relative path
  std::string name;
  std::string command;

  static constexpr std::string_view record_name = "ProjectScript";
  static constexpr auto fields() {
    using T = ProjectScript;
    return std::tuple{req("source", &T::source), req("name", &T::name), req("command", &T::command)};
  }
  bool operator==(const ProjectScript&) const = default;
};

// A runnable project command. `command` is a display line only; running the command means running
// its invocation (none when the invocation built for it failed the safety rules).
struct ProjectCommand {
  std::string id;  // "cmd-" and the FNV-1a hash of "{source}:{label}:{command}"
  ProjectCommandKind kind = ProjectCommandKind::other;
  std::string label;
  std::string command;
  std::string source;
  std::optional<CommandInvocation> invocation;

  static constexpr std::string_view record_name = "ProjectCommand";
  static constexpr auto fields() {
    using T = ProjectCommand;
    return std::tuple{req("id", &T::id),           req("kind", &T::kind),     req("label", &T::label),
                      req("command", &T::command), req("source", &T::source), opt("invocation", &T::invocation)};
  }
  bool operator==(const ProjectCommand&) const = default;
};

// The branch, uncommitted changes and origin remote of a working copy; empty values when Git
// could not tell.
struct GitStatusSummary {
  std::optional<std::string> branch;
  bool has_uncommitted_changes = false;
  std::optional<std::string> remote_url;
  std::optional<std::string> remote_host;  // "GitHub", "GitLab", "Bitbucket" or none

  static constexpr std::string_view record_name = "GitStatusSummary";
  static constexpr auto fields() {
    using T = GitStatusSummary;
    return std::tuple{opt("branch", &T::branch), req("hasUncommittedChanges", &T::has_uncommitted_changes),
                      opt("remoteUrl", &T::remote_url), opt("remoteHost", &T::remote_host)};
  }
  bool operator==(const GitStatusSummary&) const = default;
};

struct WorkspaceRisk {
  ActionRisk level = ActionRisk::low;
  std::string message;

  static constexpr std::string_view record_name = "WorkspaceRisk";
  static constexpr auto fields() {
    using T = WorkspaceRisk;
    return std::tuple{req("level", &T::level), req("message", &T::message)};
  }
  bool operator==(const WorkspaceRisk&) const = default;
};

enum class WorkspaceSystemType { desktopApp, webApp, apiService, library, cliTool, mobileApp, unknown };
constexpr std::array<std::string_view, 7> enum_names(WorkspaceSystemType) {
  return {"desktopApp", "webApp", "apiService", "library", "cliTool", "mobileApp", "unknown"};
}

enum class WorkspaceRepositoryShape { singleProject, monorepo, unknown };
constexpr std::array<std::string_view, 3> enum_names(WorkspaceRepositoryShape) {
  return {"singleProject", "monorepo", "unknown"};
}

// What kind of system a workspace holds, how sure that is, and the evidence.
struct WorkspaceProfile {
  WorkspaceSystemType system_type = WorkspaceSystemType::unknown;
  WorkspaceRepositoryShape repository_shape = WorkspaceRepositoryShape::unknown;
  Specialization recommended_specialization = Specialization::unspecified;
  std::uint8_t confidence = 0;  // percent
  std::string summary;
  std::vector<std::string> signals;  // at most 8, ascending byte order

  static constexpr std::string_view record_name = "WorkspaceProfile";
  static constexpr auto fields() {
    using T = WorkspaceProfile;
    return std::tuple{req("systemType", &T::system_type),
                      req("repositoryShape", &T::repository_shape),
                      req("recommendedSpecialization", &T::recommended_specialization),
                      req("confidence", &T::confidence),
                      req("summary", &T::summary),
                      req("signals", &T::signals)};
  }
  bool operator==(const WorkspaceProfile&) const = default;
};

// The file count, total size and hash of the files a scan walked. An empty hash marks a scan
// stored before fingerprints existed.
struct WorkspaceScanFingerprint {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::string hash;

  static constexpr std::string_view record_name = "WorkspaceScanFingerprint";
  static constexpr auto fields() {
    using T = WorkspaceScanFingerprint;
    return std::tuple{req("fileCount", &T::file_count), req("totalBytes", &T::total_bytes), req("hash", &T::hash)};
  }
  bool operator==(const WorkspaceScanFingerprint&) const = default;
};

enum class WorkspaceScanFreshnessStatus { fresh, possiblyStale, unknown };
constexpr std::array<std::string_view, 3> enum_names(WorkspaceScanFreshnessStatus) {
  return {"fresh", "possiblyStale", "unknown"};
}

inline constexpr std::string_view kFreshnessNotChecked = "Freshness was not checked.";

// Whether a scan still matches its folder. A value-initialised freshness is the default one.
struct WorkspaceScanFreshness {
  WorkspaceScanFreshnessStatus status = WorkspaceScanFreshnessStatus::unknown;
  std::uint64_t checked_at = 0;
  std::string reason = std::string(kFreshnessNotChecked);

  static constexpr std::string_view record_name = "WorkspaceScanFreshness";
  static constexpr auto fields() {
    using T = WorkspaceScanFreshness;
    return std::tuple{req("status", &T::status), req("checkedAt", &T::checked_at), req("reason", &T::reason)};
  }
  bool operator==(const WorkspaceScanFreshness&) const = default;
};

// The outcome of a scan. A record read back (from the cache file or a command argument) has passed
// the codec's rules and nothing more: nothing checks it against the disk or its own invariants.
struct WorkspaceScanResult {
  std::string workspace_id;
  std::string root_path;
  std::uint64_t generated_at = 0;
  WorkspaceProfile profile;
  WorkspaceScanFingerprint fingerprint;
  WorkspaceScanFreshness freshness;
  std::vector<WorkspaceFile> files;
  GitStatusSummary git;
  std::vector<LanguageSummary> languages;
  std::vector<std::string> package_managers;
  std::vector<std::string> frameworks;
  std::vector<ProjectScript> scripts;
  std::vector<ProjectCommand> commands;
  std::vector<std::string> config_files;
  std::vector<std::string> important_files;
  std::vector<WorkspaceRisk> risks;
  ScanLimits limits;

  static constexpr std::string_view record_name = "WorkspaceScanResult";
  static constexpr auto fields() {
    using T = WorkspaceScanResult;
    return std::tuple{req("workspaceId", &T::workspace_id),
                      req("rootPath", &T::root_path),
                      req("generatedAt", &T::generated_at),
                      req("profile", &T::profile),
                      def("fingerprint", &T::fingerprint),
                      def("freshness", &T::freshness),
                      req("files", &T::files),
                      req("git", &T::git),
                      req("languages", &T::languages),
                      req("packageManagers", &T::package_managers),
                      req("frameworks", &T::frameworks),
                      req("scripts", &T::scripts),
                      req("commands", &T::commands),
                      req("configFiles", &T::config_files),
                      req("importantFiles", &T::important_files),
                      req("risks", &T::risks),
                      req("limits", &T::limits)};
  }
  bool operator==(const WorkspaceScanResult&) const = default;
};

// The codecs of the records above are compiled once, in scan_records.cpp.
extern template struct codec::RecordCodec<WorkspaceFile>;
extern template struct codec::RecordCodec<LanguageSummary>;
extern template struct codec::RecordCodec<ScanLimits>;
extern template struct codec::RecordCodec<ProjectScript>;
extern template struct codec::RecordCodec<ProjectCommand>;
extern template struct codec::RecordCodec<GitStatusSummary>;
extern template struct codec::RecordCodec<WorkspaceRisk>;
extern template struct codec::RecordCodec<WorkspaceProfile>;
extern template struct codec::RecordCodec<WorkspaceScanFingerprint>;
extern template struct codec::RecordCodec<WorkspaceScanFreshness>;
extern template struct codec::RecordCodec<WorkspaceScanResult>;

}  // namespace bv
