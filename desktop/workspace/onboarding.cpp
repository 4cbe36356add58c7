/*
 * Reads, saves and updates the onboarding profile through one state file. The migration works on
 * raw JSON, rewriting legacy provider names, while normalisation works on the typed profile and
 * fills in defaults. Reads normalise without a new timestamp and do not write the result back;
 * saves and updates stamp it. write_onboarding_profile stores its argument as given, so a caller
 * must normalise first.
 */
#include "desktop/workspace/onboarding.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {

constexpr size_t kTechStackLimit = 24;

constexpr StateFile<OnboardingProfile> kProfileFile{.spec = state_files::onboarding_profile,
                                                    .empty = OnboardingProfile::defaults,
                                                    .migrate = migrate_legacy_ai_provider_json};

bool has_key(const json::Node& object, std::string_view key) {
  return std::any_of(object.members.begin(), object.members.end(), [&](const json::Member& m) { return m.key == key; });
}

// Replaces every string value of `key` that is not one of `keep` with `replacement`.
void replace_strings(json::Node& object, std::string_view key, std::initializer_list<std::string_view> keep,
                     std::string_view replacement) {
  for (auto& m : object.members) {
    // Values of other kinds stay as they are, and a missing key is not added.
    if (m.key != key || m.value.kind != json::Kind::String) continue;
    if (std::find(keep.begin(), keep.end(), m.value.text) == keep.end()) m.value = json::make_string(std::string(replacement));
  }
}

template <class T>
void remove_repeats(std::vector<T>& items) {
  // The first occurrence keeps its place: a, b, a becomes a, b.
  std::vector<T> kept;
  for (auto& item : items)
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  items = std::move(kept);
}

}  // namespace

void migrate_legacy_ai_provider_json(json::Node& value) {
  if (!value.is_object()) return;
  // A hosted provider without a mode implies bringYourOwn; an object with neither key gets no mode
  // here.
  if (!has_key(value, "mode") && has_key(value, "hostedProvider")) {
    // A parsed object keeps its keys in byte order; insert where "mode" belongs.
    auto at = std::find_if(value.members.begin(), value.members.end(),
                           [](const json::Member& m) { return m.key > std::string_view("mode"); });
    // Between the keys hostedProvider and version, mode lands in the middle; with no greater key
    // it is appended.
    value.members.insert(at, json::Member{"mode", json::make_string("bringYourOwn")});
  }
  replace_strings(value, "mode", {"brimvaleCredits", "bringYourOwn"}, "bringYourOwn");
  replace_strings(value, "aiProviderMode", {"brimvaleCredits", "bringYourOwn"}, "bringYourOwn");
  replace_strings(value, "hostedProvider", {"codex"}, "codex");
  for (auto& m : value.members) {
    if (m.key != "cloudProviders" || !m.value.is_array()) continue;
    // The list openai, claude becomes codex, codex here; normalisation later drops the repeat.
    for (auto& item : m.value.items)
      if (item.kind == json::Kind::String && (item.text == "openai" || item.text == "claude" || item.text == "anthropic"))
        item = json::make_string("codex");
  }
}

OnboardingProfile normalize_onboarding_profile(OnboardingProfile profile, bool stamp) {
  profile.version = 1;
  profile.tech_stacks = unique_trimmed_strings(std::move(profile.tech_stacks), kTechStackLimit);
  profile.mission = std::string(trim(profile.mission));
  // Trimming comes first so that a mission of blanks alone also gets the default for its
  // engagement mode.
  if (profile.mission.empty()) profile.mission = std::string(default_mission(profile.engagement_mode));
  remove_repeats(profile.cloud_providers);
  // This must precede the fallback below: a list emptied here gets codex back in bringYourOwn
  // mode, and stays empty in another mode.
  std::erase_if(profile.cloud_providers, [](CloudAiProviderId id) { return id != CloudAiProviderId::codex; });
  remove_repeats(profile.preferred_integrations);
  if (profile.ai_provider_mode == AiProviderMode::bringYourOwn && profile.cloud_providers.empty())
    profile.cloud_providers.push_back(CloudAiProviderId::codex);
  if (stamp) profile.updated_at = unix_timestamp();
  return profile;
}

std::expected<OnboardingProfile, std::string> read_onboarding_profile() {
  auto profile = BV_TRY(kProfileFile.read());
  return normalize_onboarding_profile(std::move(profile), false);
}

std::expected<void, std::string> write_onboarding_profile(const OnboardingProfile& profile) {
  return kProfileFile.write(profile);
}

// Returns the profile as written, timestamp included, or the error of the failed write.
std::expected<OnboardingProfile, std::string> save_onboarding_profile(OnboardingProfile profile) {
  auto normalized = normalize_onboarding_profile(std::move(profile), true);
  BV_TRY(write_onboarding_profile(normalized));
  return normalized;
}

std::expected<OnboardingProfile, std::string> update_onboarding_profile(
    const std::function<void(OnboardingProfile&)>& change) {
  return kProfileFile.update([&](OnboardingProfile& stored) -> std::expected<OnboardingProfile, std::string> {
    // This moves from stored, which is assigned again before it is returned. The second
    // normalisation is needed because change may break the rules, for instance by blanking the
    // mission.
    OnboardingProfile profile = normalize_onboarding_profile(std::move(stored), false);
    change(profile);
    stored = normalize_onboarding_profile(std::move(profile), true);
    return stored;
  });
}

}  // namespace bv
