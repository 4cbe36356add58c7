/*
 * Runs the Codex command-line tool as a child process and turns what it prints or writes into an
 * answer or an error text. A drafting call locates a working executable, checks that its login
 * status shows a ChatGPT sign-in, writes the schema to the data directory, feeds the prompt
 * through standard input and prefers the output file over the printed text. Runs of one purpose
 * are serialised by a process-wide lock, because their file names differ only by the second. A
 * finished run also leaves a small record with its duration and token count, which can be read
 * back later.
 */
#include "desktop/drafting/codex_runtime.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "automation/process.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLastCallFile = "codex-runtime-last-call.json";
constexpr std::string_view kLastCallLabel = "Codex runtime telemetry";
constexpr size_t kStatusLimit = 600;
constexpr size_t kExitDetailLimit = 900;
constexpr size_t kAnswerLimit = 20000;

std::string lossy_trimmed(std::string_view bytes) { return std::string(trim(json::lossy_utf8(bytes))); }

// The error_code overload turns a missing or unreachable path into false instead of an exception.
// Links are followed, so a linked executable counts.
bool is_regular_file_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A probe of the tool: no input, bounded by the probe limit.
ProcessSpec probe_spec(const CodexRuntime& runtime, const fs::path& executable, std::vector<std::string> args,
                       bool capture) {
  ProcessSpec spec;
  spec.program = executable.string();
  spec.args = std::move(args);
  spec.capture_output = capture;
  spec.output_cap = runtime.output_cap;
  spec.timeout = runtime.probe_limit_at(executable);
  return spec;
}

// One lock per purpose: a run holds it from naming its files until its output file is read.
std::mutex& purpose_lock(std::string_view purpose) {
  // `guard` covers only the map lookup and is released on return; the caller then locks the
  // returned mutex. A long run for one purpose therefore never blocks another purpose. Entries are
  // never erased, so the reference stays valid.
  static std::mutex guard;
  // Lives for the process: a run may still hold its lock while the process exits.
  static auto& locks = *new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>();
  std::lock_guard lock(guard);
  auto it = locks.find(purpose);
  if (it == locks.end()) it = locks.emplace(std::string(purpose), std::make_unique<std::mutex>()).first;
  return *it->second;
}

// A limit in seconds as messages name it: whole seconds as an integer (the application's own
// limits), a shorter limit as a decimal fraction.
std::string seconds_text(std::chrono::milliseconds limit) {
  // 120000 ms gives "120", while 1500 ms gives "1.5".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt("{}", static_cast<double>(limit.count()) / 1000.0);
}

// Joins the trimmed contents of one role, in message order, with a blank line between them. Blank
// messages are dropped and leave no separator: "a", "  " and " b " give "a", a blank line, "b".
std::string joined_role(const std::vector<CompletionMessage>& messages, AiRole role) {
  std::string out;
  for (const auto& m : messages) {
    if (m.role != role) continue;
    auto text = trim(m.content);
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  return out;
}

std::optional<std::uint64_t> count_member(const json::Node& object, std::string_view key) {
  const json::Node* v = object.find(key);
  // Only a value parsed as an unsigned integer counts; a number in quotes or a null is treated
  // like an absent key.
  if (!v || v->kind != json::Kind::UInt) return std::nullopt;
  return v->uint_value;
}

}  // namespace

// The order is the order of preference: `locate_codex` takes the first candidate that works, so an
// install in the user's home wins over the system-wide ones.
CodexRuntime CodexRuntime::standard() {
  CodexRuntime runtime;
  // An empty HOME is skipped like an unset one, as it would yield a relative path that depends on
  // the current directory.
  if (const char* home = std::getenv("HOME"); home && *home)
    runtime.candidates.push_back(fs::path(home) / ".local" / "bin" / "codex");
  runtime.candidates.push_back("/usr/local/bin/codex");
  runtime.candidates.push_back("/usr/bin/codex");
  return runtime;
}

std::chrono::milliseconds CodexRuntime::limit_for(std::string_view purpose) const {
  return purpose == kPatchPreviewPurpose ? patch_preview_limit : drafting_limit;
}

// A limit set for one candidate replaces the general probe limit for that exact path only.
std::chrono::milliseconds CodexRuntime::probe_limit_at(const fs::path& executable) const {
  auto it = candidate_probe_limits.find(executable);
  return it == candidate_probe_limits.end() ? probe_limit : it->second;
}

// A file that exists is not enough: it must answer `--version` with exit code 0 within its limit.
// A candidate that hangs or fails is passed over and the next one is tried, so the longest wait is
// roughly the sum of the limits of the candidates present.
std::expected<LocatedCodex, std::string> locate_codex(const CodexRuntime& runtime) {
  for (const auto& candidate : runtime.candidates) {
    if (!is_regular_file_followed(candidate)) continue;
    auto run = run_process(probe_spec(runtime, candidate, {"--version"}, true));
    if (run && !run->timed_out && run->exit_code == 0) {
      std::string out = lossy_trimmed(run->stdout_text);
      // The version text falls back to standard error when standard output is blank; it may be
      // empty even on success.
      return LocatedCodex{candidate, out.empty() ? lossy_trimmed(run->stderr_text) : std::move(out)};
    }
  }
  return std::unexpected(std::string(kCodexInstallMessage));
}

std::expected<fs::path, std::string> codex_binary_path(const CodexRuntime& runtime) {
  auto located = BV_TRY(locate_codex(runtime));
  return std::move(located.executable);
}

// Success means only that the tool answered with exit code 0, not that the account is the right
// kind. Callers must still pass the text to `is_chatgpt_sign_in`.
std::expected<std::string, std::string> codex_auth_status_at(const CodexRuntime& runtime, const fs::path& executable) {
  auto run = run_process(probe_spec(runtime, executable, {"login", "status"}, true));
  if (!run) return std::unexpected(fmt("failed to check Codex login status: {}", os_error_text(run.error().code)));
  // Tested before the exit code, since a probe stopped by its limit gave no answer worth reading.
  if (run->timed_out)
    return std::unexpected(
        fmt("failed to check Codex login status: timed out after {} seconds", seconds_text(runtime.probe_limit_at(executable))));
  const std::string out = lossy_trimmed(run->stdout_text);
  const std::string err = lossy_trimmed(run->stderr_text);
  // The status sentence may arrive on either stream, so standard error is used when standard
  // output is blank.
  if (run->exit_code == 0) return first_non_empty_truncated(out, err, kStatusLimit);
  return std::unexpected(truncate_chars(err.empty() ? "Codex login status check failed." : err, kStatusLimit));
}

std::expected<std::string, std::string> codex_auth_status(const CodexRuntime& runtime) {
  auto path = BV_TRY(codex_binary_path(runtime));
  return codex_auth_status_at(runtime, path);
}

// A plain, case-sensitive substring test: other words around the marker do not matter, but a
// change in the marker's spelling by the tool would read as not signed in.
bool is_chatgpt_sign_in(std::string_view status) { return status.find(kChatGptSignInMarker) != std::string_view::npos; }

std::expected<void, std::string> ensure_codex_account_authenticated(const CodexRuntime& runtime) {
  auto status = BV_TRY(codex_auth_status(runtime));
  if (!is_chatgpt_sign_in(status)) return std::unexpected(std::string(kCodexNotSignedInMessage));
  return {};
}

std::string ai_system_message(const std::vector<CompletionMessage>& messages) {
  return joined_role(messages, AiRole::system);
}
std::string ai_user_messages(const std::vector<CompletionMessage>& messages) {
  return joined_role(messages, AiRole::user);
}
// System text comes first, then user text, whatever their order in the list; messages of other
// roles are left out. The separator is added even when one part is empty, so a prompt without
// system text begins with a blank line.
std::string codex_prompt(const std::vector<CompletionMessage>& messages) {
  return ai_system_message(messages) + "\n\n" + ai_user_messages(messages);
}

std::vector<std::string> codex_exec_arguments(const fs::path& working_directory, const fs::path& schema_path,
                                              const fs::path& output_path) {
  // Approvals are set to "never" because standard input carries the prompt and nobody could answer
  // a question. The sandbox is read-only, so the answer has to come back as text or through the
  // output file. The final "-" tells the tool to read the prompt from standard input.
  return {"--ask-for-approval", "never",          "exec",          "--cd",
          working_directory.string(), "--sandbox", "read-only",     "--skip-git-repo-check",
          "--ephemeral",        "--ignore-rules", "--output-schema", schema_path.string(),
          "--output-last-message", output_path.string(), "-"};
}

// The checks run from the outermost failure inwards: start or wait, time limit, exit code, prompt
// delivery. Only a run that passes them all is recorded and returns text.
std::expected<std::string, std::string> run_codex_exec(const CodexRuntime& runtime, const fs::path& executable,
                                                       const fs::path& working_directory, const fs::path& schema_path,
                                                       const fs::path& output_path, std::string_view prompt,
                                                       std::chrono::milliseconds limit) {
  ProcessSpec spec;
  spec.program = executable.string();
  spec.args = codex_exec_arguments(working_directory, schema_path, output_path);
  spec.stdin_data = std::string(prompt);
  spec.output_cap = runtime.output_cap;
  spec.timeout = limit;
  spec.poll_interval = runtime.poll_interval;
  auto run = run_process(spec);
  if (!run) {
    if (run.error().kind == ProcessErrorKind::start)
      return std::unexpected(fmt("failed to start Codex runtime: {}", os_error_text(run.error().code)));
    return std::unexpected(fmt("failed to wait for Codex runtime: {}", os_error_text(run.error().code)));
  }
  if (run->timed_out)
    return std::unexpected(
        fmt("Codex runtime timed out after {} seconds while generating the AI response.", seconds_text(limit)));
  const std::string out = lossy_trimmed(run->stdout_text);
  const std::string err = lossy_trimmed(run->stderr_text);
  // Comes before the check of the prompt delivery: a tool that quits early can also break the
  // pipe, and its own message explains more than the failed write. Standard error is preferred
  // here, standard output for an answer.
  if (run->exit_code != 0)
    return std::unexpected(fmt("Codex runtime exited with {}. {}", exit_status_text(*run),
                               first_non_empty_truncated(err, out, kExitDetailLimit)));
  // Even with exit code 0 the answer is refused, as it would rest on a prompt the tool had not
  // fully received.
  if (run->stdin_write_failed) {
    const std::string reason = run->stdin_error.empty() ? "the runtime did not read the whole prompt" : run->stdin_error;
    return std::unexpected(fmt("failed to send prompt to Codex runtime: {}", reason));
  }
  // Standard error is searched only if standard output holds no count. With none in either, the
  // record is still written, without a count.
  auto tokens = codex_usage_tokens_from_output(out);
  if (!tokens) tokens = codex_usage_tokens_from_output(err);
  // The record is a courtesy to the settings screen; a failure to write it is not the run's.
  (void)write_codex_runtime_last_call(AiProviderRuntimeLastCall{
      unix_timestamp(), static_cast<std::uint64_t>(run->duration.count()), tokens});
  return first_non_empty_truncated(out, err, kAnswerLimit);
}

// Purpose "demo" at second 1700000000 gives "codex-demo-schema-1700000000.json". Two runs of a
// purpose within one second share the name, which is why callers hold the purpose's lock while
// using the file.
std::string codex_schema_file_name(std::string_view purpose, std::uint64_t seconds) {
  return fmt("codex-{}-schema-{}.json", purpose, seconds);
}
std::string codex_output_file_name(std::string_view purpose, std::uint64_t seconds) {
  return fmt("codex-{}-output-{}.json", purpose, seconds);
}

std::expected<CompletionResponse, std::string> complete_codex_with_schema(const CodexRuntime& runtime,
                                                                          const fs::path& working_directory,
                                                                          const std::vector<CompletionMessage>& messages,
                                                                          std::string_view purpose, const Json& schema) {
  auto executable = BV_TRY(codex_binary_path(runtime));
  return complete_codex_with_schema_at(runtime, executable, working_directory, messages, purpose, schema);
}

// For callers that already know the executable: it skips the `--version` probes but still checks
// the sign-in, before any file is touched.
std::expected<CompletionResponse, std::string> complete_codex_with_schema_at(const CodexRuntime& runtime,
                                                                             const fs::path& executable,
                                                                             const fs::path& working_directory,
                                                                             const std::vector<CompletionMessage>& messages,
                                                                             std::string_view purpose, const Json& schema) {
  auto status = BV_TRY(codex_auth_status_at(runtime, executable));
  if (!is_chatgpt_sign_in(status)) return std::unexpected(std::string(kCodexNotSignedInMessage));

  auto dir = BV_TRY(app_data_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt("failed to prepare Codex work-plan temp directory: {}", os_error_text(ec.value())));

  // Taken before the names are built, so a run that had to wait gets the time of its own start. It
  // is held until the function returns, which covers reading the output file.
  std::lock_guard serial(purpose_lock(purpose));
  const fs::path schema_path = dir / codex_schema_file_name(purpose, unix_timestamp());
  const fs::path output_path = dir / codex_output_file_name(purpose, unix_timestamp());
  // A file left by an earlier run of this name must never be taken for this run's answer.
  BV_TRY(remove_file_if_exists(output_path, "Codex output"));

  // Accepts both the envelope with type, name, strict and schema, and a bare schema; the tool gets
  // only the inner one. `contains` has to come first, because indexing a const object with an
  // absent key is undefined.
  const Json& schema_body = schema.is_object() && schema.contains("schema") ? schema["schema"] : schema;
  BV_TRY(write_state_text(schema_path, "Codex output schema", dump_pretty(schema_body)));

  auto output = BV_TRY(run_codex_exec(runtime, executable, working_directory, schema_path, output_path,
                                      codex_prompt(messages), runtime.limit_for(purpose)));
  // The output file holds the last message alone, while standard output may carry more. A file
  // that is absent, unreadable or blank is not an error; the printed text is used instead.
  auto written = read_state_text(output_path, "Codex output");
  if (written && *written && !trim(**written).empty())
    return CompletionResponse{std::string(trim(**written)), AiProviderId::codex};
  return CompletionResponse{std::string(trim(output)), AiProviderId::codex};
}

std::expected<CompletionResponse, std::string> complete_account_ai_provider_with_schema(
    const CodexRuntime& runtime, std::optional<CloudAiProviderId> hosted_provider, const fs::path& working_directory,
    const CompletionRequest& request, std::string_view purpose, const Json& schema,
    const std::optional<fs::path>& executable) {
  // An empty optional also differs from `codex`, so a request without a hosted provider is turned
  // away here too.
  if (hosted_provider != CloudAiProviderId::codex) return std::unexpected(std::string(kClaudeLaterMessage));
  if (executable)
    return complete_codex_with_schema_at(runtime, *executable, working_directory, request.messages, purpose, schema);
  return complete_codex_with_schema(runtime, working_directory, request.messages, purpose, schema);
}

std::expected<void, std::string> write_codex_runtime_last_call(const AiProviderRuntimeLastCall& record) {
  auto path = BV_TRY(app_data_path(kLastCallFile));
  StateFileOptions options;
  options.create_dir_message = "failed to create Codex runtime telemetry directory";
  return write_state(path, kLastCallLabel, record, options);
}

// An unknown data directory, an unreadable or absent file and a malformed record all give nullopt,
// so callers cannot tell them apart.
std::optional<AiProviderRuntimeLastCall> read_codex_runtime_last_call() {
  auto path = app_data_path(kLastCallFile);
  if (!path) return std::nullopt;
  auto text = read_state_text(*path, kLastCallLabel);
  if (!text || !*text) return std::nullopt;
  auto record = read_text<AiProviderRuntimeLastCall>(**text);
  if (!record) return std::nullopt;
  return *record;
}

// Searches depth first, but an object's own keys win over nested ones:
// {"a":{"total_tokens":5},"total_tokens":9} gives 9. The spellings are tried in the listed order.
// A count of 0 is a found value and ends the search, since the optional is tested, not the number.
std::optional<std::uint64_t> json_token_count(const json::Node& value) {
  if (value.kind == json::Kind::Object) {
    for (std::string_view key : {"total_tokens", "totalTokens", "tokens_used", "tokensUsed"})
      if (auto n = count_member(value, key)) return n;
    for (const auto& m : value.members)
      if (auto n = json_token_count(m.value)) return n;
    return std::nullopt;
  }
  if (value.kind == json::Kind::Array) {
    for (const auto& item : value.items)
      if (auto n = json_token_count(item)) return n;
  }
  return std::nullopt;
}

// Treats the output as one JSON value per line and returns the first count found, not a sum or the
// last. In "ready" followed by {"total_tokens":42}, the first line does not parse and is skipped,
// and the second gives 42.
std::optional<std::uint64_t> codex_usage_tokens_from_output(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // For a last line without a newline, `end` is the text's size, so this moves past it and ends
    // the loop.
    start = end + 1;
    // Members come back in byte order of their names, each key once.
    auto value = json::parse(line, json::ParseMode::Value, kAiJsonMaxDepth);
    if (!value) continue;
    if (auto n = json_token_count(*value)) return n;
  }
  return std::nullopt;
}

}  // namespace bv
