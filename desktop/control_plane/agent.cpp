/*
 * Registers this installation with the control plane, asks what that service supports, and sends
 * it heartbeats. Each operation reads the request settings, makes its calls, and stores the
 * outcome last, so a call that fails or is not accepted leaves no new values behind. Registration
 * saves the installation id that a heartbeat requires, so it has to come first. The hasher at the
 * top serves to make that id when the settings hold none.
 */
#include "desktop/control_plane/agent.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/version.hpp"
#include "desktop/control_plane/client.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

namespace {

// SipHash-1-3 over a stream of bytes, both keys zero.
class SipHasher13 {
 public:
  // Packs bytes into a 64-bit word, lowest byte first, and mixes the word in once eight have
  // arrived. The state carries over between calls, so writing "ab" and then "c" equals writing
  // "abc".
  void write(std::string_view bytes) {
    for (char c : bytes) {
      // Without the cast to unsigned char, a byte above 0x7F could be sign-extended and set all
      // the higher bits of the word.
      tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * ntail_);
      ++length_;
      if (++ntail_ == 8) {
        v3_ ^= tail_;
        round();
        v0_ ^= tail_;
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  void write_u8(std::uint8_t v) { write(std::string_view(reinterpret_cast<const char*>(&v), 1)); }
  // Feeds the low bytes of v in a fixed order whatever the machine's own byte order: 0x0102 with
  // two bytes goes in as 02, 01. The count must lie between 0 and 8, the size of buf.
  void write_le(std::uint64_t v, int bytes) {
    char buf[8];
    for (int i = 0; i < bytes; ++i) buf[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    write(std::string_view(buf, static_cast<size_t>(bytes)));
  }
  // At most seven bytes are waiting in tail_, so the top byte is free for the length modulo 256.
  // One round takes in this last word and three more finish the hash. The call changes the state,
  // so use it once per hasher.
  std::uint64_t finish() {
    std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
    v3_ ^= b;
    round();
    v0_ ^= b;
    v2_ ^= 0xFF;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  // The shift b must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL, v2_ = 0x6c7967656e657261ULL,
                v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0, length_ = 0;
  int ntail_ = 0;
};

// Treats a variable with invalid UTF-8 as unset. The text is copied because a later change to the
// environment may invalidate what getenv returned.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !json::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

std::string agent_app_version() { return fmt("{}.{}", kAppVersion, kBuildNumber); }

// Takes the first name that is not blank after trimming: with COMPUTERNAME set to spaces and
// HOSTNAME to " desk1 ", the result is "desk1". The user's name and then a fixed text are the
// fallbacks.
std::string device_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = env_text(name)) {
      std::string_view t = trim(*v);
      if (!t.empty()) return std::string(t);
    }
  }
  if (auto user = env_text("USER")) return fmt("{} workstation", *user);
  return "Brimvale Desktop";
}

// The time and process id go into the hash, so a later call gives a different id; the result has
// to be kept, not computed again.
std::string generate_installation_id(const ControlPlaneSettings& settings) {
  SipHasher13 h;
  h.write(settings.api_url);
  // The byte 0xFF never occurs in UTF-8 text, so it marks where one field ends: "ab" and "c"
  // cannot be confused with "a" and "bc".
  h.write_u8(0xFF);
  h.write(device_name());
  h.write_u8(0xFF);
  h.write_le(unix_timestamp(), 8);
  h.write_le(static_cast<std::uint32_t>(::getpid()), 4);
  // Without a data folder this part is left out and an id is still made.
  if (auto dir = app_data_dir()) {
    std::uint64_t total = 0;
    for (const auto& part : *dir) {
      std::string text = part.string();
      // The root is skipped and the other components are hashed without separators, followed by
      // their total length. For /home/a that is "home", "a" and 5.
      if (text == "/") continue;
      h.write(text);
      total += text.size();
    }
    h.write_le(total, 8);
  }
  return fmt("agent-{}-{}", enum_name(kAgentPlatform), hex16(h.finish()));
}

std::expected<ControlPlaneCapabilities, std::string> fetch_control_plane_capabilities(
    std::string_view api_url, std::chrono::milliseconds timeout) {
  return control_plane_call<ControlPlaneCapabilities>(
      {.api_url = std::string(api_url), .route = control_plane_routes::capabilities, .timeout = timeout});
}

std::expected<ControlPlaneCheckResult, std::string> control_plane_check(AppState& state,
                                                                        const std::optional<std::string>& api_url) {
  return control_plane_check_within(state, api_url, kControlPlaneTimeout);
}

std::expected<ControlPlaneCheckResult, std::string> control_plane_check_within(
    AppState& state, const std::optional<std::string>& api_url, std::chrono::milliseconds timeout) {
  auto started = BV_TRY(read_request_settings(api_url));
  auto capabilities = BV_TRY(fetch_control_plane_capabilities(started.settings.api_url, timeout));
  // The check time is written only once the service has answered.
  auto stored = BV_TRY(
      store_request_settings(state, started, [](ControlPlaneSettings& s) { s.last_checked_at = unix_timestamp(); }));
  return ControlPlaneCheckResult{std::move(stored), std::move(capabilities)};
}

std::expected<ControlPlaneRegistrationResult, std::string> control_plane_register(
    AppState& state, const std::optional<std::string>& api_url) {
  auto started = BV_TRY(read_request_settings(api_url));
  auto capabilities = BV_TRY(fetch_control_plane_capabilities(started.settings.api_url));
  // Asked before anything about this device is sent, so a service without registration receives no
  // device name or id.
  if (!capabilities.supports_agent_registration)
    return std::unexpected("Control plane does not support agent registration.");

  AgentInstallationRegisterRequest body;
  // Registering again sends the stored id, so the installation keeps its identity; a new one is
  // made only when none is stored.
  body.installation_id = started.settings.installation_id ? *started.settings.installation_id
                                                           : generate_installation_id(started.settings);
  body.device_name = device_name();
  body.platform = kAgentPlatform;
  body.app_version = agent_app_version();
  auto registration =
      BV_TRY(control_plane_call<AgentInstallationRegistrationResult>({.api_url = started.settings.api_url,
                                                                      .route = control_plane_routes::agent_registration,
                                                                      .json_body = write_compact(body)}));
  // A reply can be well formed and still be a refusal, so this test stands before the settings are
  // touched.
  if (!registration.accepted) return std::unexpected("Control plane rejected the agent registration.");

  // The id stored is the one in the reply, not the one sent. The lambda reads registration by
  // reference, so registration may be moved from only after this call.
  auto stored = BV_TRY(store_request_settings(state, started, [&](ControlPlaneSettings& s) {
    s.installation_id = registration.installation_id;
    s.registered_at = registration.registered_at;
    s.last_checked_at = unix_timestamp();
  }));
  return ControlPlaneRegistrationResult{std::move(stored), std::move(registration), std::move(capabilities)};
}

std::expected<ControlPlaneHeartbeatResult, std::string> control_plane_heartbeat(
    AppState& state, const std::optional<std::string>& api_url) {
  auto started = BV_TRY(read_request_settings(api_url));
  if (!started.settings.installation_id)
    return std::unexpected("Register this installation before sending a heartbeat.");
  AgentHeartbeatRequest body{*started.settings.installation_id, agent_app_version(), AgentHeartbeatStatus::ready};
  auto heartbeat = BV_TRY(control_plane_call<AgentHeartbeatResult>({.api_url = started.settings.api_url,
                                                             .route = control_plane_routes::agent_heartbeat,
                                                             .json_body = write_compact(body)}));
  if (!heartbeat.accepted) return std::unexpected("Control plane rejected the agent heartbeat.");
  // Takes the time from the service's reply, whereas the check and the registration use the local
  // clock.
  auto stored = BV_TRY(store_request_settings(state, started,
                                       [&](ControlPlaneSettings& s) { s.last_checked_at = heartbeat.last_seen_at; }));
  return ControlPlaneHeartbeatResult{std::move(stored), std::move(heartbeat)};
}

// Explicit instantiations emit the codecs' members here. Each may be defined this way only once in
// the whole program.
template struct codec::RecordCodec<ControlPlanePersistenceInfo>;
template struct codec::RecordCodec<ControlPlaneDataBoundary>;
template struct codec::RecordCodec<ControlPlaneCapabilities>;
template struct codec::RecordCodec<ControlPlaneCheckResult>;
template struct codec::RecordCodec<AgentInstallationRegisterRequest>;
template struct codec::RecordCodec<AgentInstallationRegistrationResult>;
template struct codec::RecordCodec<AgentHeartbeatRequest>;
template struct codec::RecordCodec<AgentHeartbeatResult>;
template struct codec::RecordCodec<ControlPlaneRegistrationResult>;
template struct codec::RecordCodec<ControlPlaneHeartbeatResult>;

}  // namespace bv
