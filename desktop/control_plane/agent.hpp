/*
 * Declares the JSON records exchanged with the control plane, the results handed back to the
 * desktop commands, and the calls that join the two. A record names its keys in fields(), and the
 * shared codec reads and writes from that list. The stored settings link the calls: registration
 * fetches the capabilities, posts the installation and saves the id it is answered with, and a
 * heartbeat then needs that saved id. A failed call comes back as a message in std::expected.
 */
#pragma once
// What the control plane offers (its capabilities), the connection check, and this
// installation's registration and heartbeats. None of these requests carries credentials:
// the installation, not the signed-in user, is their subject.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/enums.hpp"
#include "desktop/control_plane/client.hpp"
#include "desktop/control_plane/settings.hpp"

namespace bv {

// A forward declaration is enough because the functions below take the state by reference only.
struct AppState;

enum class ControlPlaneSyncMode { agentRegistration, agentHeartbeat, manualAgentEventIngest };
// The names stand in the order of the enumerators, so a new enumerator needs its name at the same
// position and a larger array size. The parameter is unnamed because only its type matters, to
// pick the overload.
constexpr std::array<std::string_view, 3> enum_names(ControlPlaneSyncMode) {
  return {"agentRegistration", "agentHeartbeat", "manualAgentEventIngest"};
}

enum class ControlPlanePersistenceMode { inMemory, postgres, unknown };
// "unknown" is a value the control plane can send, not a catch-all: reading a mode such as
// "sqlite" fails with an error that lists these three names.
constexpr std::array<std::string_view, 3> enum_names(ControlPlanePersistenceMode) {
  return {"inMemory", "postgres", "unknown"};
}

enum class AgentInstallationPlatform { macos, linux, windows, unknown };
constexpr std::array<std::string_view, 4> enum_names(AgentInstallationPlatform) {
  return {"macos", "linux", "windows", "unknown"};
}

enum class AgentHeartbeatStatus { ready, busy, idle };
// A heartbeat from the command reports "ready", the default of AgentHeartbeatRequest.
constexpr std::array<std::string_view, 3> enum_names(AgentHeartbeatStatus) { return {"ready", "busy", "idle"}; }

// The platform this build runs on, as the registration reports it.
#if defined(__APPLE__)
inline constexpr AgentInstallationPlatform kAgentPlatform = AgentInstallationPlatform::macos;
#elif defined(__linux__)
inline constexpr AgentInstallationPlatform kAgentPlatform = AgentInstallationPlatform::linux;
#elif defined(_WIN32)
inline constexpr AgentInstallationPlatform kAgentPlatform = AgentInstallationPlatform::windows;
#else
inline constexpr AgentInstallationPlatform kAgentPlatform = AgentInstallationPlatform::unknown;
#endif

// The defaults describe an answer that has no persistence object at all: mode unknown, not
// durable.
struct ControlPlanePersistenceInfo {
  ControlPlanePersistenceMode mode = ControlPlanePersistenceMode::unknown;
  bool durable = false;
  static constexpr std::string_view record_name = "ControlPlanePersistenceInfo";
  static constexpr auto fields() {
    using P = ControlPlanePersistenceInfo;
    // Both keys are required once the object is present, so the defaults replace a missing object
    // but do not fill a partial one.
    return std::tuple{req("mode", &P::mode), req("durable", &P::durable)};
  }
};

// Tells which raw content the control plane accepts; the flags start at false, but an answer must
// still name both.
struct ControlPlaneDataBoundary {
  bool raw_source_code_accepted = false;
  bool raw_command_output_accepted = false;
  std::vector<std::string> notes;
  static constexpr std::string_view record_name = "ControlPlaneDataBoundary";
  static constexpr auto fields() {
    using D = ControlPlaneDataBoundary;
    return std::tuple{req("rawSourceCodeAccepted", &D::raw_source_code_accepted),
                      req("rawCommandOutputAccepted", &D::raw_command_output_accepted), req("notes", &D::notes)};
  }
};

struct ControlPlaneCapabilities {
  std::string api_version;
  bool supports_agent_registration = false;
  bool supports_agent_heartbeat = false;
  bool supports_agent_event_ingest = false;
  std::vector<ControlPlaneSyncMode> sync_modes;
  std::vector<AiProviderMode> managed_ai_provider_modes;
  std::vector<IntegrationPreference> integrations;
  ControlPlanePersistenceInfo persistence;
  ControlPlaneDataBoundary data_boundary;
  static constexpr std::string_view record_name = "ControlPlaneCapabilities";
  // The order of this list is the order of the keys when the record is written, and the tests
  // compare that text exactly. A missing req key fails the read, while persistence is marked def
  // and keeps its default value when absent. Keys that are not listed are dropped, so they do not
  // reach the command's result.
  static constexpr auto fields() {
    using C = ControlPlaneCapabilities;
    return std::tuple{req("apiVersion", &C::api_version),
                      req("supportsAgentRegistration", &C::supports_agent_registration),
                      req("supportsAgentHeartbeat", &C::supports_agent_heartbeat),
                      req("supportsAgentEventIngest", &C::supports_agent_event_ingest),
                      req("syncModes", &C::sync_modes),
                      req("managedAiProviderModes", &C::managed_ai_provider_modes),
                      req("integrations", &C::integrations),
                      def("persistence", &C::persistence),
                      req("dataBoundary", &C::data_boundary)};
  }
};

// The settings are those stored after the check, so they show the normalized address (without a
// trailing slash) and the new check time.
struct ControlPlaneCheckResult {
  ControlPlaneSettings settings;
  ControlPlaneCapabilities capabilities;
  static constexpr std::string_view record_name = "ControlPlaneCheckResult";
  static constexpr auto fields() {
    using R = ControlPlaneCheckResult;
    return std::tuple{req("settings", &R::settings), req("capabilities", &R::capabilities)};
  }
};

struct AgentInstallationRegisterRequest {
  // The stored id is sent unchanged when there is one. Otherwise a generated id is sent, and it is
  // not saved if the registration fails.
  std::string installation_id;
  std::string device_name;
  AgentInstallationPlatform platform = kAgentPlatform;
  std::string app_version;
  static constexpr std::string_view record_name = "AgentInstallationRegisterRequest";
  static constexpr auto fields() {
    using R = AgentInstallationRegisterRequest;
    return std::tuple{req("installationId", &R::installation_id), req("deviceName", &R::device_name),
                      req("platform", &R::platform), req("appVersion", &R::app_version)};
  }
};

// The control plane's answer to a registration, whose id and time go into the stored settings.
struct AgentInstallationRegistrationResult {
  // A 200 answer can still carry false here; the command then fails and stores nothing.
  bool accepted = false;
  // This id wins over the one that was sent: a request with a generated "agent-linux-..." id
  // answered by "agent-server-7" leaves "agent-server-7" in the settings.
  std::string installation_id;
  // Stored as received, so it follows the control plane's clock and not the local one.
  std::uint64_t registered_at = 0;
  static constexpr std::string_view record_name = "AgentInstallationRegistrationResult";
  static constexpr auto fields() {
    using R = AgentInstallationRegistrationResult;
    return std::tuple{req("accepted", &R::accepted), req("installationId", &R::installation_id),
                      req("registeredAt", &R::registered_at)};
  }
};

// Carries no device name or platform; the installation id alone ties it to the earlier
// registration.
struct AgentHeartbeatRequest {
  std::string installation_id;
  std::string app_version;
  AgentHeartbeatStatus status = AgentHeartbeatStatus::ready;
  static constexpr std::string_view record_name = "AgentHeartbeatRequest";
  static constexpr auto fields() {
    using R = AgentHeartbeatRequest;
    return std::tuple{req("installationId", &R::installation_id), req("appVersion", &R::app_version),
                      req("status", &R::status)};
  }
};

struct AgentHeartbeatResult {
  bool accepted = false;
  std::string installation_id;
  // The heartbeat command saves this as the last check time, so that setting can be earlier than
  // the local clock.
  std::uint64_t last_seen_at = 0;
  static constexpr std::string_view record_name = "AgentHeartbeatResult";
  static constexpr auto fields() {
    using R = AgentHeartbeatResult;
    return std::tuple{req("accepted", &R::accepted), req("installationId", &R::installation_id),
                      req("lastSeenAt", &R::last_seen_at)};
  }
};

// Holds the capabilities as well because registering has to fetch them first, to learn whether
// registration is supported.
struct ControlPlaneRegistrationResult {
  ControlPlaneSettings settings;
  AgentInstallationRegistrationResult registration;
  ControlPlaneCapabilities capabilities;
  static constexpr std::string_view record_name = "ControlPlaneRegistrationResult";
  static constexpr auto fields() {
    using R = ControlPlaneRegistrationResult;
    return std::tuple{req("settings", &R::settings), req("registration", &R::registration),
                      req("capabilities", &R::capabilities)};
  }
};

// Has no capabilities, since a heartbeat is sent without fetching them.
struct ControlPlaneHeartbeatResult {
  ControlPlaneSettings settings;
  AgentHeartbeatResult heartbeat;
  static constexpr std::string_view record_name = "ControlPlaneHeartbeatResult";
  static constexpr auto fields() {
    using R = ControlPlaneHeartbeatResult;
    return std::tuple{req("settings", &R::settings), req("heartbeat", &R::heartbeat)};
  }
};

// "0.1.1.2026061917": the release version and the build number.
std::string agent_app_version();

// COMPUTERNAME or HOSTNAME (trimmed, when not blank), else "{USER} workstation", else
// "Brimvale Desktop".
std::string device_name();
// "agent-{platform}-" and 16 lowercase hexadecimal digits of a SipHash-1-3 digest over the API
// address, the device name, the time, the process id and the data directory.
std::string generate_installation_id(const ControlPlaneSettings& settings);
// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

// Each exchange is limited to `timeout` (the application's commands give the control plane's
// own limit, kControlPlaneTimeout).
std::expected<ControlPlaneCapabilities, std::string> fetch_control_plane_capabilities(
    std::string_view api_url, std::chrono::milliseconds timeout = kControlPlaneTimeout);

// Without api_url the stored address is checked. A given address is stored only after the check
// succeeds, and moving to another control plane also deletes the desktop session. A failure leaves
// the settings as they were.
std::expected<ControlPlaneCheckResult, std::string> control_plane_check(AppState& state,
                                                                        const std::optional<std::string>& api_url);
// The check with its exchange limited to `timeout`.
std::expected<ControlPlaneCheckResult, std::string> control_plane_check_within(
    AppState& state, const std::optional<std::string>& api_url, std::chrono::milliseconds timeout);
// Makes two requests in order, the capabilities and then the registration. If the capabilities say
// registration is not supported, the second one is not sent.
std::expected<ControlPlaneRegistrationResult, std::string> control_plane_register(
    AppState& state, const std::optional<std::string>& api_url);
// Fails before any request when no installation id is stored, so a registration has to come first.
std::expected<ControlPlaneHeartbeatResult, std::string> control_plane_heartbeat(
    AppState& state, const std::optional<std::string>& api_url);

// The codecs of the records above are compiled once, in agent.cpp.
extern template struct codec::RecordCodec<ControlPlanePersistenceInfo>;
// Each extern line stops including files from instantiating the codec themselves. A record added
// to this list needs its explicit instantiation in agent.cpp too, or linking fails.
extern template struct codec::RecordCodec<ControlPlaneDataBoundary>;
extern template struct codec::RecordCodec<ControlPlaneCapabilities>;
extern template struct codec::RecordCodec<ControlPlaneCheckResult>;
extern template struct codec::RecordCodec<AgentInstallationRegisterRequest>;
extern template struct codec::RecordCodec<AgentInstallationRegistrationResult>;
extern template struct codec::RecordCodec<AgentHeartbeatRequest>;
extern template struct codec::RecordCodec<AgentHeartbeatResult>;
extern template struct codec::RecordCodec<ControlPlaneRegistrationResult>;
extern template struct codec::RecordCodec<ControlPlaneHeartbeatResult>;

}  // namespace bv
