#pragma once
// JSON that drafting builds for the Codex tool (prompt contexts, output schemas: keys in byte
// order at every level) and the reading of the tool's answers.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/codec.hpp"
#include "core/text.hpp"
#include "core/github_records.hpp"
#include "desktop/drafting/codex_runtime.hpp"

namespace bv {

// The context pretty-printed with two spaces; "{}" when it cannot be written.
std::string prompt_context_text(const nlohmann::json& context);

// The task object shared by every prompt: ten keys of the active task.
nlohmann::json prompt_task_object(const GitHubActiveTask& task);

// {"type": "object", "additionalProperties": false, "required": [...], "properties": {...}}
nlohmann::json object_schema(const std::vector<std::string>& required, nlohmann::json properties);
nlohmann::json string_schema();
nlohmann::json enum_schema(const std::vector<std::string>& names);
nlohmann::json array_schema(nlohmann::json items);
// {"type": "json_schema", "name": ..., "strict": true, "schema": ...}
nlohmann::json named_schema(std::string_view name, nlohmann::json schema);
// The command object schema of every answer (kind in "dev", "build", "test", ... order).
nlohmann::json validation_command_schema();
// A file's "risk": "low", "medium" or "high".
nlohmann::json risk_schema();
// The named schema of an answer that proposes changes file by file: "summary", "files" (each
// `file`), "validationCommands", "risks" and "blockers", all required.
nlohmann::json file_changes_answer_schema(std::string_view name, nlohmann::json file);
// The command example of every answer's required shape.
nlohmann::json validation_command_example();

// Reads the whole answer as the draft; else the part from its first "{" to its last "}".
template <class Draft>
std::expected<Draft, std::string> parse_ai_draft(std::string_view text, std::string_view shape) {
  if (auto whole = read_text<Draft>(text, kAiJsonMaxDepth)) return std::move(*whole);
  const std::string_view trimmed = trim(text);
  const size_t first = trimmed.find('{');
  if (first == std::string_view::npos) return std::unexpected(std::string("AI response did not contain a JSON object."));
  const size_t last = trimmed.rfind('}');
  if (last == std::string_view::npos)
    return std::unexpected(std::string("AI response did not contain a complete JSON object."));
  if (last < first) return std::unexpected(std::string("AI response JSON object was malformed."));
  auto braced = read_text<Draft>(trimmed.substr(first, last - first + 1), kAiJsonMaxDepth);
  if (!braced) return std::unexpected(fmt("AI response did not match the {} JSON shape: {}", shape, braced.error()));
  return std::move(*braced);
}

}  // namespace bv
