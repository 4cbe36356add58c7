#pragma once
// The Codex command-line tool: finding it, asking its sign-in status, and one schema-bound run in
// its read-only sandbox (prompt on standard input, an output schema file, the final answer in an
// output file), with the record of the last successful run.
//
// Every child goes through run_process and is reaped before a call returns; nothing is kept in
// memory between calls except the per-purpose lock that keeps two runs of one purpose from
// sharing their file names.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_provider_records.hpp"
#include "core/codec.hpp"
#include "core/enums.hpp"

namespace bv {

enum class AiRole { system, user };

struct CompletionMessage {
  AiRole role = AiRole::user;
  std::string content;
};

struct CompletionRequest {
  std::vector<CompletionMessage> messages;
  AiProviderId provider = AiProviderId::codex;
};

struct CompletionResponse {
  std::string content;
  AiProviderId provider = AiProviderId::codex;
};

// Where the tool is looked for and how long its runs may take. The application uses
// `CodexRuntime::standard()` (limits of whole seconds); tests build their own, with limits of a
// fraction of a second where they wait one out.
struct CodexRuntime {
  // Probed in order; no search of PATH.
  std::vector<std::filesystem::path> candidates;
  std::chrono::milliseconds drafting_limit = std::chrono::seconds{180};
  std::chrono::milliseconds patch_preview_limit = std::chrono::seconds{600};
  std::chrono::milliseconds poll_interval{250};
  // The longest a "--version" or "login status" probe may take; 0 sets no limit.
  std::chrono::milliseconds probe_limit = std::chrono::seconds{30};
  // Candidates probed under a limit of their own in place of `probe_limit` (none in the
  // application): a test bounds only the probe it waits out, so that no other probe runs under a
  // limit short enough for a slow machine to reach.
  std::map<std::filesystem::path, std::chrono::milliseconds> candidate_probe_limits;
  // The most bytes kept of each output stream of a run.
  std::size_t output_cap = std::size_t{8} << 20;

  // $HOME/.local/bin/codex (when HOME is set), /usr/local/bin/codex, /usr/bin/codex.
  static CodexRuntime standard();
  // The limit of a schema-bound run of this purpose.
  std::chrono::milliseconds limit_for(std::string_view purpose) const;
  // The limit of a probe of the tool at `executable`.
  std::chrono::milliseconds probe_limit_at(const std::filesystem::path& executable) const;
};

inline constexpr std::string_view kPatchPreviewPurpose = "patch-preview";
inline constexpr std::string_view kCodexInstallMessage = "Install or repair Codex CLI/Desktop before connecting Codex.";
inline constexpr std::string_view kCodexNotSignedInMessage =
    "Codex is not signed in with a ChatGPT account session. Click Connect Codex and complete browser sign-in.";
inline constexpr std::string_view kClaudeLaterMessage = "Claude runtime support is later; the desktop beta uses Codex.";
inline constexpr std::string_view kChatGptSignInMarker = "Logged in using ChatGPT";
// AI answers and the tool's output lines are read with this nesting limit.
inline constexpr int kAiJsonMaxDepth = 128;

// The tool at its first usable install location, with what its "--version" printed (the trimmed
// standard output, else standard error), so one probe both finds it and names its version.
struct LocatedCodex {
  std::filesystem::path executable;
  std::string version_output;
};
// The first candidate that is a regular file (links followed) and whose "--version" exits 0
// within the probe limit.
std::expected<LocatedCodex, std::string> locate_codex(const CodexRuntime& runtime);
std::expected<std::filesystem::path, std::string> codex_binary_path(const CodexRuntime& runtime);
// The sign-in status text of the tool at `executable` (trimmed, at most 600 characters).
std::expected<std::string, std::string> codex_auth_status_at(const CodexRuntime& runtime,
                                                             const std::filesystem::path& executable);
std::expected<std::string, std::string> codex_auth_status(const CodexRuntime& runtime);
bool is_chatgpt_sign_in(std::string_view status);
std::expected<void, std::string> ensure_codex_account_authenticated(const CodexRuntime& runtime);

// The trimmed, non-empty texts of one role joined with a blank line.
std::string ai_system_message(const std::vector<CompletionMessage>& messages);
std::string ai_user_messages(const std::vector<CompletionMessage>& messages);
// The system text, a blank line, the user text.
std::string codex_prompt(const std::vector<CompletionMessage>& messages);

// The 15 arguments of a schema-bound run.
std::vector<std::string> codex_exec_arguments(const std::filesystem::path& working_directory,
                                              const std::filesystem::path& schema_path,
                                              const std::filesystem::path& output_path);

// One run of the tool: the trimmed standard output (else standard error), at most 20,000
// characters. Records the last call after an exit status of 0.
std::expected<std::string, std::string> run_codex_exec(const CodexRuntime& runtime,
                                                       const std::filesystem::path& executable,
                                                       const std::filesystem::path& working_directory,
                                                       const std::filesystem::path& schema_path,
                                                       const std::filesystem::path& output_path,
                                                       std::string_view prompt, std::chrono::milliseconds limit);

// "codex-{purpose}-schema-{seconds}.json" and "codex-{purpose}-output-{seconds}.json".
std::string codex_schema_file_name(std::string_view purpose, std::uint64_t seconds);
std::string codex_output_file_name(std::string_view purpose, std::uint64_t seconds);

// Requires the ChatGPT sign-in of the tool at `executable` (asked again right before the run),
// writes the schema (its "schema" member when it has one), runs the tool in `working_directory`
// under the purpose's limit and answers the output file's trimmed text, else the run's own output.
std::expected<CompletionResponse, std::string> complete_codex_with_schema_at(
    const CodexRuntime& runtime, const std::filesystem::path& executable,
    const std::filesystem::path& working_directory, const std::vector<CompletionMessage>& messages,
    std::string_view purpose, const Json& schema);
// Locates the tool first, then completes as above.
std::expected<CompletionResponse, std::string> complete_codex_with_schema(
    const CodexRuntime& runtime, const std::filesystem::path& working_directory,
    const std::vector<CompletionMessage>& messages, std::string_view purpose, const Json& schema);

// Refuses every hosted provider but Codex, then completes with the schema: with the tool at
// `executable` when the caller located it already, else locating it first.
std::expected<CompletionResponse, std::string> complete_account_ai_provider_with_schema(
    const CodexRuntime& runtime, std::optional<CloudAiProviderId> hosted_provider,
    const std::filesystem::path& working_directory, const CompletionRequest& request, std::string_view purpose,
    const Json& schema, const std::optional<std::filesystem::path>& executable = std::nullopt);

std::expected<void, std::string> write_codex_runtime_last_call(const AiProviderRuntimeLastCall& record);
// Any failure to read or parse gives none.
std::optional<AiProviderRuntimeLastCall> read_codex_runtime_last_call();

// The first count found in the text's JSON lines (see json_token_count).
std::optional<std::uint64_t> codex_usage_tokens_from_output(std::string_view text);
// "total_tokens", "totalTokens", "tokens_used", "tokensUsed" of an object (a non-negative
// integer), else the members in byte order of their names; an array's elements in order.
std::optional<std::uint64_t> json_token_count(const json::Node& value);

}  // namespace bv
