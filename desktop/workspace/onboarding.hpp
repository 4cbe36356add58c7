#pragma once
// The onboarding profile in "onboarding-profile.json": reading (with the migration of older
// AI-provider values, then normalised), normalising and writing. One profile per installation.

#include <expected>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/workspace_records.hpp"

namespace bv {

// Rewrites older AI-provider values of a parsed JSON object in place, before its typed read:
// "hostedProvider" without "mode" adds "mode": "bringYourOwn"; an unknown "mode" or
// "aiProviderMode" text becomes "bringYourOwn"; a "hostedProvider" text other than "codex"
// becomes "codex"; "openai", "claude" and "anthropic" in a "cloudProviders" array become
// "codex". Anything that is not an object, and keys whose values are of another kind, stay.
// Used by the onboarding profile's reader and by the AI provider configuration's reader.
void migrate_legacy_ai_provider_json(json::Node& value);

// Version 1; stacks trimmed, distinct, at most 24; a blank mission becomes the engagement mode's
// default; cloud providers empty or "codex" once (["codex"] under "bringYourOwn"); integrations
// distinct; `updatedAt` set to now when `stamp`. Idempotent without stamping.
OnboardingProfile normalize_onboarding_profile(OnboardingProfile profile, bool stamp);

// The stored profile, migrated and normalised without stamping; the default profile when there
// is no file. Never rewrites the file.
std::expected<OnboardingProfile, std::string> read_onboarding_profile();

// Replaces the file with exactly the profile given (not normalised here).
std::expected<void, std::string> write_onboarding_profile(const OnboardingProfile& profile);

// Normalises with stamping, writes, and returns what was written.
std::expected<OnboardingProfile, std::string> save_onboarding_profile(OnboardingProfile profile);

// Changes the stored profile under the file's lock, held across the read, the change and the
// write, so that no other writer's change in between is lost: reads it as
// `read_onboarding_profile` does, lets `change` edit it, normalises with stamping, writes it as
// `write_onboarding_profile` does and returns what was written. A failed read or write is
// returned unchanged.
std::expected<OnboardingProfile, std::string> update_onboarding_profile(
    const std::function<void(OnboardingProfile&)>& change);

}  // namespace bv
