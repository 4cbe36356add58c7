#pragma once
// JSON that drafting builds for the Codex tool (prompt contexts, output schemas: keys in byte
// order at every level) and the reading of the tool's answers.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec.hpp"
#include "core/json_sorted.hpp"
#include "core/text.hpp"
#include "core/github_records.hpp"
#include "desktop/drafting/codex_runtime.hpp"

namespace bv {

// Each record of the list written by the codec, as a JSON array.
template <class T>
Json json_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(to_json(i));
  return out;
}

// The context pretty-printed with two spaces, its keys in byte order at every level; "{}" when it
// cannot be written.
std::string prompt_context_text(const Json& context);

// The task object shared by every prompt: ten keys of the active task.
Json prompt_task_object(const GitHubActiveTask& task);

// {"type": "object", "additionalProperties": false, "required": [...], "properties": {...}}
Json object_schema(const std::vector<std::string>& required, Json properties);
Json string_schema();
Json enum_schema(const std::vector<std::string>& names);
Json array_schema(Json items);
// {"type": "json_schema", "name": ..., "strict": true, "schema": ...}, its keys in byte order at
// every level.
Json named_schema(std::string_view name, Json schema);
// The command object schema of every answer (kind in "dev", "build", "test", ... order).
Json validation_command_schema();
// A file's "risk": "low", "medium" or "high".
Json risk_schema();
// The named schema of an answer that proposes changes file by file: "summary", "files" (each
// `file`), "validationCommands", "risks" and "blockers", all required.
Json file_changes_answer_schema(std::string_view name, Json file);
// The command example of every answer's required shape.
Json validation_command_example();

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
