#pragma once
// The AI provider choice ("ai-provider-config.json") and its readiness: whether the Codex tool
// is installed and signed in with a ChatGPT account, and what its own files say about the
// account, the model and the last run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai_provider_records.hpp"
#include "core/json.hpp"
#include "desktop/drafting/codex_runtime.hpp"

namespace bv {

inline constexpr std::string_view kNotSignedInMissing = "Sign in to Codex with a ChatGPT account.";
inline constexpr std::string_view kCodexReadyMessage =
    "Codex account runtime is ready for AI-backed implementation proposals.";
inline constexpr std::string_view kNeedsConnectionMessage =
    "AI account runtime needs connection before AI-backed proposals can run.";
inline constexpr std::string_view kCreditsMissing =
    "Brimvale managed AI credits are not connected to a billing account yet.";
inline constexpr std::string_view kCreditsMessage =
    "Brimvale AI credits are planned, but this local build needs a connected account runtime first.";
inline constexpr std::string_view kChooseCodexMissing = "Choose Codex as the AI runtime.";

// The stored choice, migrated from older forms and read as stored; the default choice when there
// is no file.
std::expected<AiProviderConfig, std::string> read_ai_provider_config();
// Stores the choice forced to version 1, bring-your-own Codex, stamped now; mirrors it into the
// onboarding profile and appends the audit event. Answers what was stored.
std::expected<AiProviderConfig, std::string> persist_ai_provider_config(AiProviderConfig config);

// $CODEX_HOME when set and not empty, else $HOME/.codex; none without either.
std::optional<std::filesystem::path> codex_home_dir();

// What the Codex tool's tokens in "auth.json" tell about the account.
struct CodexAccountFacts {
  std::optional<std::string> email;
  std::optional<std::string> organization_name;
  std::optional<std::string> organization_id;
  std::optional<std::uint64_t> session_expires_at;
};
CodexAccountFacts codex_account_from_auth_json(std::string_view auth_json_text);
// The top-level `model` of "config.toml", none when it has none before the first table.
std::optional<std::string> codex_default_model(std::string_view config_toml_text);
// The first word of a "--version" output that holds a digit, without leading "v"s.
std::optional<std::string> codex_version_word(std::string_view output);

// Never fails: every problem is a `missing` entry or a null value. Starts the Codex tool only
// when the choice names Codex.
AiProviderReadiness ai_provider_readiness(const CodexRuntime& runtime, const AiProviderConfig& config);
// The readiness with the tool it located (none when it found none), for a caller that goes on
// to run that tool without locating it again.
struct ReadinessProbe {
  AiProviderReadiness readiness;
  std::optional<std::filesystem::path> executable;
};
ReadinessProbe probe_ai_provider_readiness(const CodexRuntime& runtime, const AiProviderConfig& config);

}  // namespace bv
