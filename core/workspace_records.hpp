#pragma once
// Records of the workspace side that other subsystems read and pass along: an opened workspace,
// its trust for local execution, and the user's onboarding profile with its enumerations.
// Also the two pure helpers that every subsystem uses on workspace ids.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/enums.hpp"
#include "core/text.hpp"

namespace bv {

// "ws-" and the 64-bit FNV-1a hash of the text's bytes as 16 lowercase hexadecimal digits. The
// text is hashed as given: no trimming, case folding or separator handling.
inline std::string workspace_id(std::string_view path_text) { return "ws-" + fnv1a64_hex(path_text); }

// A workspace id from the page, trimmed; a blank one fails with "workspace id cannot be empty".
inline std::expected<std::string, std::string> normalized_workspace_id(std::string_view text) {
  auto trimmed = trim(text);
  if (trimmed.empty()) return std::unexpected(std::string("workspace id cannot be empty"));
  return std::string(trimmed);
}

// One opened workspace: the result of opening, and an entry of the recent list.
struct WorkspaceSummary {
  std::string id;
  std::string path;  // canonical root folder, invalid UTF-8 replaced by U+FFFD
  std::string name;
  bool is_git_repo = false;
  std::uint64_t last_opened_at = 0;

  static constexpr std::string_view record_name = "WorkspaceSummary";
  static constexpr auto fields() {
    using T = WorkspaceSummary;
    return std::tuple{req("id", &T::id), req("path", &T::path), req("name", &T::name),
                      req("isGitRepo", &T::is_git_repo), req("lastOpenedAt", &T::last_opened_at)};
  }
  bool operator==(const WorkspaceSummary&) const = default;
};

// Whether a workspace may run approved local commands, Git steps and patches.
struct WorkspaceTrust {
  std::string workspace_id;
  bool trusted_for_local_execution = false;
  std::optional<std::uint64_t> trusted_at;
  std::uint64_t updated_at = 0;

  static constexpr std::string_view record_name = "WorkspaceTrust";
  static constexpr auto fields() {
    using T = WorkspaceTrust;
    return std::tuple{req("workspaceId", &T::workspace_id),
                      req("trustedForLocalExecution", &T::trusted_for_local_execution),
                      opt("trustedAt", &T::trusted_at), req("updatedAt", &T::updated_at)};
  }
  bool operator==(const WorkspaceTrust&) const = default;
};

enum class EngagementMode { existingProject, startFromScratch };
constexpr std::array<std::string_view, 2> enum_names(EngagementMode) {
  return {"existingProject", "startFromScratch"};
}

enum class SoftwareRole { aiSoftwareEngineer };
constexpr std::array<std::string_view, 1> enum_names(SoftwareRole) { return {"aiSoftwareEngineer"}; }

enum class Specialization { backend, frontend, fullStack, devOps, qa, data, mobile, unspecified };
constexpr std::array<std::string_view, 8> enum_names(Specialization) {
  return {"backend", "frontend", "fullStack", "devOps", "qa", "data", "mobile", "unspecified"};
}

enum class AutonomyLevel { manualAssistant, planAndAsk, approvedExecution, autonomousWithinPolicy };
constexpr std::array<std::string_view, 4> enum_names(AutonomyLevel) {
  return {"manualAssistant", "planAndAsk", "approvedExecution", "autonomousWithinPolicy"};
}

inline constexpr std::string_view kExistingProjectMission =
    "Review this project and propose a safe first implementation plan.";
inline constexpr std::string_view kStartFromScratchMission =
    "Design a new product from scratch and recommend a practical first architecture.";

constexpr std::string_view default_mission(EngagementMode mode) {
  return mode == EngagementMode::startFromScratch ? kStartFromScratchMission : kExistingProjectMission;
}

// The user's working profile; one per installation. A value-initialised profile is the default
// profile.
struct OnboardingProfile {
  std::uint8_t version = 1;
  EngagementMode engagement_mode = EngagementMode::existingProject;
  SoftwareRole role = SoftwareRole::aiSoftwareEngineer;
  Specialization specialization = Specialization::unspecified;
  std::vector<std::string> tech_stacks;
  std::string mission = std::string(kExistingProjectMission);
  AiProviderMode ai_provider_mode = AiProviderMode::bringYourOwn;
  std::vector<CloudAiProviderId> cloud_providers{CloudAiProviderId::codex};
  std::vector<IntegrationPreference> preferred_integrations;
  AutonomyLevel autonomy_level = AutonomyLevel::planAndAsk;
  std::uint64_t updated_at = 0;

  static OnboardingProfile defaults() { return OnboardingProfile{}; }

  static constexpr std::string_view record_name = "OnboardingProfile";
  static constexpr auto fields() {
    using T = OnboardingProfile;
    return std::tuple{req("version", &T::version),
                      req("engagementMode", &T::engagement_mode),
                      req("role", &T::role),
                      req("specialization", &T::specialization),
                      req("techStacks", &T::tech_stacks),
                      req("mission", &T::mission),
                      req("aiProviderMode", &T::ai_provider_mode),
                      req("cloudProviders", &T::cloud_providers),
                      req("preferredIntegrations", &T::preferred_integrations),
                      req("autonomyLevel", &T::autonomy_level),
                      req("updatedAt", &T::updated_at)};
  }
  bool operator==(const OnboardingProfile&) const = default;
};

// The codecs of the records above are compiled once, in workspace_records.cpp.
extern template struct codec::RecordCodec<WorkspaceSummary>;
extern template struct codec::RecordCodec<WorkspaceTrust>;
extern template struct codec::RecordCodec<OnboardingProfile>;

}  // namespace bv
