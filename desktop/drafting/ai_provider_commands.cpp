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

// Reading does not save: with no stored file the answer describes the default choice and the file
// stays absent.
std::expected<AiProviderReadiness, std::string> ai_provider_config_get(CallContext&) {
  auto config = BV_TRY(read_ai_provider_config());
  return ai_provider_readiness(CodexRuntime::standard(), config);
}

// The readiness is worked out from what was stored, not from the argument, because saving replaces
// several of its fields.
std::expected<AiProviderReadiness, std::string> ai_provider_config_save(CallContext&, AiProviderConfig config) {
  auto stored = BV_TRY(persist_ai_provider_config(std::move(config)));
  return ai_provider_readiness(CodexRuntime::standard(), stored);
}

// The choice is saved before the sign-in is checked, so it stays stored when the check fails.
std::expected<AiProviderReadiness, std::string> ai_provider_connection_test(CallContext&, AiProviderConfig config) {
  auto stored = BV_TRY(persist_ai_provider_config(std::move(config)));
  if (!stored.hosted_provider) return std::unexpected(std::string("Choose Codex before checking account status."));
  if (*stored.hosted_provider == CloudAiProviderId::claude) return std::unexpected(std::string(kClaudeLaterMessage));
  const auto runtime = CodexRuntime::standard();
  BV_TRY(ensure_codex_account_authenticated(runtime));
  auto readiness = ai_provider_readiness(runtime, stored);
  // These fields take the outcome of the check above; the other fields come from the probe.
  readiness.status = AiProviderReadinessStatus::ready;
  readiness.can_draft_with_ai = true;
  readiness.account_authenticated = true;
  readiness.message = "Codex account status check succeeded.";
  return readiness;
}

// Saving comes before the Claude refusal, and it forces Codex. The refusal therefore tests the
// argument, not the stored provider.
std::expected<AiProviderReadiness, std::string> ai_provider_account_connect(CallContext& ctx,
                                                                          CloudAiProviderId provider) {
  auto config = BV_TRY(read_ai_provider_config());
  config.hosted_provider = provider;
  auto stored = BV_TRY(persist_ai_provider_config(std::move(config)));
  if (provider == CloudAiProviderId::claude) return std::unexpected(std::string(kClaudeLaterMessage));
  const auto runtime = CodexRuntime::standard();
  // Finding the tool first means that a missing installation is reported without a terminal being
  // requested.
  auto executable = BV_TRY(codex_binary_path(runtime));
  if (auto opened = ctx.app.open_sign_in_terminal(executable); !opened)
    return std::unexpected(fmt("failed to open Codex login terminal: {}", opened.error()));
  // The terminal has only been opened at this point, so the readiness shows the sign-in state of
  // the moment. The message is replaced whatever that state is.
  auto readiness = ai_provider_readiness(runtime, stored);
  readiness.message = std::string(kSignInOpenedMessage);
  return readiness;
}

}  // namespace

// The command names and the argument names are what callers send, as in {"config": {...}}, so
// renaming either breaks them.
void register_ai_provider_commands(CommandTable& t) {
  t.add(command<ai_provider_config_get>("ai_provider_config_get", Mode::Sync));
  t.add(command<ai_provider_config_save>("ai_provider_config_save", Mode::Sync, arg<AiProviderConfig>("config")));
  t.add(command<ai_provider_connection_test>("ai_provider_connection_test", Mode::Sync,
                                             arg<AiProviderConfig>("config")));
  t.add(command<ai_provider_account_connect>("ai_provider_account_connect", Mode::Sync,
                                             arg<CloudAiProviderId>("provider")));
}

}  // namespace bv
