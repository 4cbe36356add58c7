// The AI provider commands: read, save and test the provider choice, and open the Codex sign-in.

#include "core/format.hpp"
#include "desktop/drafting/ai_provider.hpp"
#include "desktop/drafting/commands.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

constexpr std::string_view kSignInOpenedMessage =
    "Codex sign-in opened in a terminal/browser. Complete sign-in, then click Check status.";

std::expected<AiProviderReadiness, std::string> ai_provider_config_get(CallContext&) {
  auto config = read_ai_provider_config();
  if (!config) return std::unexpected(std::move(config.error()));
  return ai_provider_readiness(CodexRuntime::standard(), *config);
}

std::expected<AiProviderReadiness, std::string> ai_provider_config_save(CallContext&, AiProviderConfig config) {
  auto stored = persist_ai_provider_config(std::move(config));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return ai_provider_readiness(CodexRuntime::standard(), *stored);
}

std::expected<AiProviderReadiness, std::string> ai_provider_connection_test(CallContext&, AiProviderConfig config) {
  auto stored = persist_ai_provider_config(std::move(config));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!stored->hosted_provider) return std::unexpected(std::string("Choose Codex before checking account status."));
  if (*stored->hosted_provider == CloudAiProviderId::claude) return std::unexpected(std::string(kClaudeLaterMessage));
  const auto runtime = CodexRuntime::standard();
  if (auto signed_in = ensure_codex_account_authenticated(runtime); !signed_in)
    return std::unexpected(std::move(signed_in.error()));
  auto readiness = ai_provider_readiness(runtime, *stored);
  readiness.status = AiProviderReadinessStatus::ready;
  readiness.can_draft_with_ai = true;
  readiness.account_authenticated = true;
  readiness.message = "Codex account status check succeeded.";
  return readiness;
}

std::expected<AiProviderReadiness, std::string> ai_provider_account_connect(CallContext& ctx,
                                                                          CloudAiProviderId provider) {
  auto config = read_ai_provider_config();
  if (!config) return std::unexpected(std::move(config.error()));
  config->hosted_provider = provider;
  auto stored = persist_ai_provider_config(std::move(*config));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (provider == CloudAiProviderId::claude) return std::unexpected(std::string(kClaudeLaterMessage));
  const auto runtime = CodexRuntime::standard();
  auto executable = codex_binary_path(runtime);
  if (!executable) return std::unexpected(std::move(executable.error()));
  if (auto opened = ctx.app.open_sign_in_terminal(*executable); !opened)
    return std::unexpected(fmt("failed to open Codex login terminal: {}", opened.error()));
  auto readiness = ai_provider_readiness(runtime, *stored);
  readiness.message = std::string(kSignInOpenedMessage);
  return readiness;
}

}  // namespace

void register_ai_provider_commands(CommandTable& t) {
  t.add(command<ai_provider_config_get>("ai_provider_config_get", Mode::Sync));
  t.add(command<ai_provider_config_save>("ai_provider_config_save", Mode::Sync, arg<AiProviderConfig>("config")));
  t.add(command<ai_provider_connection_test>("ai_provider_connection_test", Mode::Sync,
                                             arg<AiProviderConfig>("config")));
  t.add(command<ai_provider_account_connect>("ai_provider_account_connect", Mode::Sync,
                                             arg<CloudAiProviderId>("provider")));
}

}  // namespace bv
