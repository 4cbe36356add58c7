/*
 * Keeps the AI provider choice in a state file and works out from it whether AI drafting can run.
 * Reading parses the file, migrates the JSON and decodes it; saving forces the fields that may not
 * vary, then writes the file, the onboarding profile and the audit log in that order and stops at
 * the first failure. The readiness probe returns early for a choice that does not name Codex;
 * otherwise it locates the tool, gathers details from the tool's home directory and asks for its
 * sign-in state. A runtime detail that cannot be read stays null and does not affect the
 * readiness.
 */
#include "desktop/drafting/ai_provider.hpp"

#include <cstdlib>
#include <utility>

#include "automation/process.hpp"
#include "core/audit_event.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/workspace/onboarding.hpp"

namespace bv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigFile = "ai-provider-config.json";
constexpr std::string_view kConfigLabel = "AI provider config";
// The namespaced claims of the tool's tokens that hold the account's profile and its
// authorisation data.
constexpr std::string_view kProfileClaim = "https://api.openai.com/profile";
constexpr std::string_view kAuthClaim = "https://api.openai.com/auth";
// The version output is cut with this limit before a version word is looked for, so that word has
// to come early in it.
constexpr size_t kVersionLimit = 120;

// A wrong type, an absent key and a blank string all give none, so callers can assign the result
// directly to an optional field: " Second Org " becomes "Second Org", and "  " becomes none.
std::optional<std::string> trimmed_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text(trim(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Looks up tokens.<key> and decodes the payload of that token. Each level is checked for its type
// first, because the file belongs to another tool and may hold a number or nothing where a token
// is expected.
std::optional<Json> token_claims(const Json& auth, std::string_view key) {
  if (!auth.is_object()) return std::nullopt;
  auto tokens = auth.find("tokens");
  if (tokens == auth.end() || !tokens->is_object()) return std::nullopt;
  auto token = tokens->find(key);
  if (token == tokens->end() || !token->is_string()) return std::nullopt;
  return jwt_payload_json(token->get_ref<const std::string&>());
}

// The pointer refers into the optional that was passed in, so the claims must outlive it. Null
// stands for absent claims, claims that are not an object and a missing key alike.
const Json* member(const std::optional<Json>& object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A failed read and an absent file are two different results of the state reader; both become none
// here, because these files only supply optional details.
std::optional<std::string> read_text_file(const fs::path& path) {
  auto text = read_state_text(path, "Codex file");
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// Reads the tool's files even when the tool was not located, so the account and the default model
// can still be shown. Only the version depends on a successful location.
AiProviderRuntimeDetails codex_runtime_details(const std::expected<LocatedCodex, std::string>& located) {
  AiProviderRuntimeDetails details;
  const auto home = codex_home_dir();
  if (home) {
    if (auto auth = read_text_file(*home / "auth.json")) {
      auto facts = codex_account_from_auth_json(*auth);
      details.account_email = std::move(facts.email);
      details.organization_name = std::move(facts.organization_name);
      details.organization_id = std::move(facts.organization_id);
      details.session_expires_at = facts.session_expires_at;
    }
  }
  // The "--version" that found the tool also names its version.
  if (located) details.runtime_version = codex_version_word(truncate_chars(located->version_output, kVersionLimit));
  if (home) {
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
    details.runtime_home_path = json::lossy_utf8(home->string());
    if (auto toml = read_text_file(*home / "config.toml")) details.default_model = codex_default_model(*toml);
  }
  details.last_call = read_codex_runtime_last_call();
  return details;
}

// Derives the flag, the status and the message from `missing` alone, so every entry must be in
// place before this is called.
void finish_readiness(AiProviderReadiness& r) {
  r.can_draft_with_ai = r.missing.empty();
  r.status = r.can_draft_with_ai ? AiProviderReadinessStatus::ready : AiProviderReadinessStatus::needsConfiguration;
  r.message = std::string(r.can_draft_with_ai ? kCodexReadyMessage : kNeedsConnectionMessage);
}

}  // namespace

// An absent file is not an error and is not created here. A file that does not parse or decode
// gives an error and is left as it is, never replaced by the default.
std::expected<AiProviderConfig, std::string> read_ai_provider_config() {
  auto path = BV_TRY(app_data_path(kConfigFile));
  auto text = BV_TRY(read_state_text(path, kConfigLabel));
  if (!text) return AiProviderConfig{};
  auto parse_failure = [](std::string cause) { return std::unexpected(fmt("failed to parse {}: {}", kConfigLabel, cause)); };
  auto node = json::parse(*text, json::ParseMode::File);
  if (!node) return parse_failure(std::move(node.error()));
  // Works on the parsed tree and has to come before the typed decoding, which expects the current
  // form of the record.
  migrate_legacy_ai_provider_json(*node);
  auto config = codec::Codec<AiProviderConfig>::read(*node, codec::Source::Text);
  if (!config) return parse_failure(config.error().text());
  return std::move(*config);
}

// The mode, provider, version and time passed in are all overwritten. The writes follow one
// another without a rollback: if the profile update fails, the file already holds the new choice
// and no audit event is appended.
std::expected<AiProviderConfig, std::string> persist_ai_provider_config(AiProviderConfig config) {
  config.version = 1;
  config.mode = AiProviderMode::bringYourOwn;
  config.hosted_provider = CloudAiProviderId::codex;
  config.updated_at = unix_timestamp();
  BV_TRY(write_state(app_data_path(kConfigFile), kConfigLabel, config));

  // Another writer of the profile may change it at the same time: only the AI provider fields
  // change here, under the profile's lock.
  BV_TRY(update_onboarding_profile([&](OnboardingProfile& profile) {
    profile.ai_provider_mode = config.mode;
    profile.cloud_providers = {*config.hosted_provider};
  }));

  // The event takes its id and its time from the stamp stored in the file, so the two can be
  // matched.
  AuditEvent event;
  event.id = audit_event_id("ai-provider-config", std::to_string(config.updated_at));
  event.kind = AuditEventKind::policyUpdated;
  event.message = "Updated AI provider setup to account runtime Codex.";
  event.created_at = config.updated_at;
  BV_TRY(append_audit_event(std::move(event)));
  return config;
}

std::optional<fs::path> codex_home_dir() {
  if (const char* v = std::getenv("CODEX_HOME"); v && *v) return fs::path(v);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".codex";
  return std::nullopt;
}

// Each fact is found on its own, so a token that does not decode empties just the facts it would
// have supplied. The expiry comes from the access token and the organisation from the identity
// token; the e-mail may come from either.
CodexAccountFacts codex_account_from_auth_json(std::string_view auth_json_text) {
  CodexAccountFacts facts;
  auto node = json::parse(auth_json_text, json::ParseMode::Value);
  if (!node) return facts;
  const Json auth = json::to_nlohmann(*node);
  const auto access = token_claims(auth, "access_token");
  const auto identity = token_claims(auth, "id_token");

  if (const Json* profile = member(access, kProfileClaim)) facts.email = trimmed_text(*profile, "email");
  if (!facts.email && identity) facts.email = trimmed_text(*identity, "email");
  // A negative number or a number written as text, such as -5 or "1", leaves the expiry unset.
  if (const Json* exp = member(access, "exp"); exp && exp->is_number_unsigned())
    facts.session_expires_at = exp->get<std::uint64_t>();

  const Json* claim = member(identity, kAuthClaim);
  if (claim && claim->is_object()) {
    auto orgs = claim->find("organizations");
    if (orgs != claim->end() && orgs->is_array() && !orgs->empty()) {
      // The first organisation stands unless a later one has `is_default` set to boolean true. The
      // name and the id are then both taken from the chosen one: with an id "a" and an empty title
      // the result is the id "a" and no name, not the name of the next organisation.
      const Json* chosen = &orgs->front();
      for (const auto& org : *orgs) {
        if (org.is_object() && org.contains("is_default") && org["is_default"] == true) {
          chosen = &org;
          break;
        }
      }
      facts.organization_name = trimmed_text(*chosen, "title");
      facts.organization_id = trimmed_text(*chosen, "id");
    }
  }
  return facts;
}

// Scans line by line instead of parsing TOML. The key must equal "model" exactly, so
// `model_reasoning = "high"` is passed over, while `  model='o3'  ` gives "o3".
std::optional<std::string> codex_default_model(std::string_view config_toml_text) {
  size_t start = 0;
  while (start < config_toml_text.size()) {
    size_t end = config_toml_text.find('\n', start);
    if (end == std::string_view::npos) end = config_toml_text.size();
    std::string_view line = trim(config_toml_text.substr(start, end - start));
    start = end + 1;
    // A `model` below a table header belongs to that table, so the search ends here.
    if (line.starts_with('[')) return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "model") continue;
    std::string_view value = line.substr(eq + 1);
    // Without a '#', find gives npos and substr keeps the whole value. Trimming comes after the
    // cut, so that the space before a comment does not hide the closing quote.
    value = trim(value.substr(0, value.find('#')));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    while (value.starts_with('\'')) value.remove_prefix(1);
    while (value.ends_with('\'')) value.remove_suffix(1);
    // An empty top-level value settles the answer; a later `model` line is not consulted.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// For "Codex v1.2.0 (build x)" the word "Codex" has no digit and is skipped, and "v1.2.0" gives
// "1.2.0". The decoder sets `len` to the bytes of each character, so Unicode spaces separate words
// too.
std::optional<std::string> codex_version_word(std::string_view output) {
  size_t i = 0;
  while (i < output.size()) {
    size_t len = 0;
    while (i < output.size() && is_unicode_whitespace(decode_utf8_at(output, i, len))) i += len;
    size_t begin = i;
    while (i < output.size() && !is_unicode_whitespace(decode_utf8_at(output, i, len))) i += len;
    std::string_view word = output.substr(begin, i - begin);
    // Trailing whitespace yields an empty word, which has no digit either; the loop condition then
    // ends the search.
    if (word.find_first_of("0123456789") == std::string_view::npos) continue;
    while (word.starts_with('v')) word.remove_prefix(1);
    return std::string(word);
  }
  return std::nullopt;
}

AiProviderReadiness ai_provider_readiness(const CodexRuntime& runtime, const AiProviderConfig& config) {
  return probe_ai_provider_readiness(runtime, config).readiness;
}

ReadinessProbe probe_ai_provider_readiness(const CodexRuntime& runtime, const AiProviderConfig& config) {
  ReadinessProbe probe;
  AiProviderReadiness& r = probe.readiness;
  r.config = config;
  // The mode is tested before the provider, so a credits choice that also names Codex starts no
  // tool. It sets its own status and message, since finish_readiness cannot give `unavailable`.
  if (config.mode == AiProviderMode::brimvaleCredits) {
    r.status = AiProviderReadinessStatus::unavailable;
    r.active_provider = AiProviderId::brimvale;
    r.missing = {std::string(kCreditsMissing)};
    r.message = std::string(kCreditsMessage);
    return probe;
  }
  // An unset provider also compares unequal to Codex and lands here, with the active provider left
  // unset.
  if (config.hosted_provider != CloudAiProviderId::codex) {
    // No Codex child starts for a choice that does not name Codex.
    if (config.hosted_provider == CloudAiProviderId::claude) {
      r.active_provider = AiProviderId::claude;
      r.missing = {std::string(kClaudeLaterMessage)};
    } else {
      r.missing = {std::string(kChooseCodexMissing)};
    }
    finish_readiness(r);
    return probe;
  }
  r.active_provider = AiProviderId::codex;
  const auto located = locate_codex(runtime);
  r.runtime_details = codex_runtime_details(located);
  if (located) {
    auto status = codex_auth_status_at(runtime, located->executable);
    r.account_authenticated = status && is_chatgpt_sign_in(*status);
    // Set even when the sign-in check fails, so a caller must look at the readiness and not take a
    // path as permission to run.
    probe.executable = located->executable;
  } else {
    r.missing.push_back(located.error());
  }
  // This also applies when no tool was found, so that case reports two entries: the location error
  // and the sign-in.
  if (!r.account_authenticated) r.missing.push_back(std::string(kNotSignedInMissing));
  finish_readiness(r);
  return probe;
}

}  // namespace bv
