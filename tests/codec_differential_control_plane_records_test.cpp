// The codec against nlohmann-json's dump, byte for byte: the control plane's requests, answers and
// settings.

#include "tests/codec_differential.hpp"

#include "desktop/control_plane/agent.hpp"
#include "desktop/control_plane/event_sync.hpp"
#include "desktop/control_plane/login.hpp"
#include "desktop/control_plane/monitor.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"

namespace bv::codec_differential {
namespace {

using Records = RecordList<
    ControlPlanePersistenceInfo, ControlPlaneDataBoundary, ControlPlaneCapabilities, ControlPlaneCheckResult,
    AgentInstallationRegisterRequest, AgentInstallationRegistrationResult, AgentHeartbeatRequest,
    AgentHeartbeatResult, ControlPlaneRegistrationResult, ControlPlaneHeartbeatResult,
    ControlPlaneEventSyncState, AgentEventRedaction, AgentEventEnvelope, AgentEventIngestResult,
    ControlPlaneEventSyncResult, DesktopAuthLoginStartResult, DesktopAuthSessionExchangeRequest,
    DesktopAuthSessionExchangeResult, AgentInstallationSummary, AgentInstallationListResult,
    AgentEventSummary, AgentEventListResult, ControlPlaneMonitoringSnapshot, DesktopAuthStatus,
    DeveloperOptionsAccess, ControlPlaneSettings>;

TEST(CodecDifferential, ControlPlaneRecordsWriteTheBytesOfTheTreeDump) { check_all(Records{}); }

}  // namespace

std::set<std::string> control_plane_record_names() { return names_of(Records{}); }

}  // namespace bv::codec_differential
