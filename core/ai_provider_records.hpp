/*
 * Gives the AI provider state its JSON shape through plain structs whose `fields()` tables drive
 * the record codec. AiProviderReadiness is the outermost record: it always embeds the stored
 * choice and may hold runtime details, which in turn may hold the last run. The order inside each
 * table matters twice, as the order of the written keys and as the positions read from the array
 * form. Empty optionals are still written, as null, so the set of keys does not vary.
 */
#pragma once
// The AI provider records: the stored provider choice, the readiness answer of every AI provider
// command with what is known about the local Codex runtime, and the record of the last
// successful Codex run.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/enums.hpp"

namespace bv {

enum class AiProviderReadinessStatus { ready, needsConfiguration, unavailable };
// The codec uses an enumerator's numeric value as the index into this array, both for writing and
// for reading, so the names must stay in the order of the enumerators and grow with them.
constexpr std::array<std::string_view, 3> enum_names(AiProviderReadinessStatus) {
  return {"ready", "needsConfiguration", "unavailable"};
}

// The user's choice, stored in "ai-provider-config.json". A value-initialised record is the
// default choice: the user's own Codex account, never saved.
struct AiProviderConfig {
  // Reading accepts 0 to 255 and fails on 256 as an invalid value; the codec does not compare the
  // number with 1.
  std::uint8_t version = 1;
  AiProviderMode mode = AiProviderMode::bringYourOwn;
  // Reading starts from a default record, so an absent key leaves codex here, while an explicit
  // null clears it to none.
  std::optional<CloudAiProviderId> hosted_provider = CloudAiProviderId::codex;
  std::uint64_t updated_at = 0;

  static constexpr std::string_view record_name = "AiProviderConfig";
  static constexpr auto fields() {
    using T = AiProviderConfig;
    return std::tuple{req("version", &T::version), req("mode", &T::mode), opt("hostedProvider", &T::hosted_provider),
                      req("updatedAt", &T::updated_at)};
  }
  // Compares the timestamp too: the same choice saved at two different times is not equal.
  bool operator==(const AiProviderConfig&) const = default;
};

// The last schema-bound Codex run that ended with exit status 0.
struct AiProviderRuntimeLastCall {
  std::uint64_t completed_at = 0;
  std::uint64_t latency_ms = 0;
  // None is written as null and so stays distinct from a counted 0.
  std::optional<std::uint64_t> tokens;

  static constexpr std::string_view record_name = "AiProviderRuntimeLastCall";
  static constexpr auto fields() {
    using T = AiProviderRuntimeLastCall;
    return std::tuple{req("completedAt", &T::completed_at), req("latencyMs", &T::latency_ms),
                      opt("tokens", &T::tokens)};
  }
  bool operator==(const AiProviderRuntimeLastCall&) const = default;
};

inline constexpr std::string_view kCodexRuntimeName = "codex-cli";

struct AiProviderRuntimeDetails {
  // The default serves records built in code. The key is required, so JSON without it fails
  // instead of falling back to this name.
  std::string runtime_name = std::string(kCodexRuntimeName);
  std::optional<std::string> runtime_version;
  std::optional<std::string> runtime_home_path;
  std::optional<std::string> account_email;
  std::optional<std::string> organization_name;
  std::optional<std::string> organization_id;
  std::optional<std::string> default_model;
  std::optional<std::uint64_t> session_expires_at;
  std::optional<AiProviderRuntimeLastCall> last_call;

  static constexpr std::string_view record_name = "AiProviderRuntimeDetails";
  static constexpr auto fields() {
    using T = AiProviderRuntimeDetails;
    return std::tuple{req("runtimeName", &T::runtime_name),
                      opt("runtimeVersion", &T::runtime_version),
                      opt("runtimeHomePath", &T::runtime_home_path),
                      opt("accountEmail", &T::account_email),
                      opt("organizationName", &T::organization_name),
                      opt("organizationId", &T::organization_id),
                      opt("defaultModel", &T::default_model),
                      opt("sessionExpiresAt", &T::session_expires_at),
                      opt("lastCall", &T::last_call)};
  }
  bool operator==(const AiProviderRuntimeDetails&) const = default;
};

struct AiProviderReadiness {
  AiProviderConfig config;
  AiProviderReadinessStatus status = AiProviderReadinessStatus::needsConfiguration;
  std::optional<AiProviderId> active_provider;
  bool can_draft_with_ai = false;
  bool account_authenticated = false;
  // Required as a key but free to be empty: no entries are written as [], and null fails because a
  // sequence is expected.
  std::vector<std::string> missing;
  std::string message;
  std::optional<AiProviderRuntimeDetails> runtime_details;

  static constexpr std::string_view record_name = "AiProviderReadiness";
  static constexpr auto fields() {
    using T = AiProviderReadiness;
    // Nested records go through their own tables, so a default answer begins
    // {"config":{"version":1, and an error inside the config carries the position found there.
    return std::tuple{req("config", &T::config),
                      req("status", &T::status),
                      opt("activeProvider", &T::active_provider),
                      req("canDraftWithAi", &T::can_draft_with_ai),
                      req("accountAuthenticated", &T::account_authenticated),
                      req("missing", &T::missing),
                      req("message", &T::message),
                      opt("runtimeDetails", &T::runtime_details)};
  }
  bool operator==(const AiProviderReadiness&) const = default;
};

// The codecs of the records above are compiled once, in ai_provider_records.cpp.
extern template struct codec::RecordCodec<AiProviderConfig>;
// RecordCodec's members are not inline, so a record declared extern here also needs its line in
// the source file, or its callers fail to link.
extern template struct codec::RecordCodec<AiProviderRuntimeLastCall>;
extern template struct codec::RecordCodec<AiProviderRuntimeDetails>;
extern template struct codec::RecordCodec<AiProviderReadiness>;

}  // namespace bv
