/*
 * Builds a capabilities answer as JSON text and a signed-in session record, each with a few
 * parameters for what tests vary.
 */
#pragma once
// Answers and records shared by the control-plane tests.

#include <string>

#include "core/text.hpp"
#include "desktop/control_plane/session.hpp"

namespace bv::cp_test {

// The flags change only their own two booleans: with ingest false, syncModes still lists
// "manualAgentEventIngest". The last key, unknownKey, is extra.
inline std::string capabilities_json(bool registration = true, bool ingest = true) {
  return std::string(R"({"apiVersion":"2026-06-01","supportsAgentRegistration":)") + (registration ? "true" : "false") +
         R"(,"supportsAgentHeartbeat":true,"supportsAgentEventIngest":)" + (ingest ? "true" : "false") +
         R"(,"syncModes":["agentRegistration","agentHeartbeat","manualAgentEventIngest"],)"
         R"("managedAiProviderModes":["brimvaleCredits"],"integrations":["github"],)"
         R"("persistence":{"mode":"postgres","durable":true},)"
         R"("dataBoundary":{"rawSourceCodeAccepted":false,"rawCommandOutputAccepted":false,"notes":["metadata only"]},)"
         R"("unknownKey":1})";
}

inline DesktopAuthSession session_for(std::string user_id, std::string token, std::uint64_t expires_in = 3600) {
  DesktopAuthSession s;
  s.code = "code-1";
  s.user_id = std::move(user_id);
  s.email = "dev@example.com";
  s.display_name = "Dev";
  s.authenticated_at = 1700000000;
  s.session_token = std::move(token);
  // Counted from the current time, unlike the fixed authenticated_at, so the default session has
  // an hour left; 0 makes it expire in the current second.
  s.session_expires_at = unix_timestamp() + expires_in;
  return s;
}

}  // namespace bv::cp_test
