/*
 * Builds the JSON that drafting puts into prompts and the schemas that constrain the answers. The
 * small schema builders nest: string, enum and array schemas become the properties of
 * object_schema, and named_schema wraps the finished tree. The builders leave key order alone,
 * because named_schema sorts once at the end, just as prompt_context_text sorts before it prints.
 */
#include "desktop/drafting/draft_json.hpp"

namespace bv {

std::string prompt_context_text(const Json& context) {
  try {
    // dump throws when a string is not valid UTF-8, so one bad byte anywhere turns the whole
    // context into "{}".
    return sorted_keys(context).dump(2);
  } catch (const Json::exception&) {
    return "{}";
  }
}

Json prompt_task_object(const GitHubActiveTask& task) {
  // Starting from null keeps the key in the object when the task has no body; url works the same
  // way.
  Json body = nullptr;
  if (task.issue_body) body = truncate_chars(*task.issue_body, 6000);
  Json url = nullptr;
  if (task.url) url = *task.url;
  return {{"assigneeLogin", task.assignee_login},
          {"body", body},
          {"branchName", task.branch_name},
          {"issueNumber", task.number},
          {"labels", task.labels},
          {"projectTitle", task.project_title},
          {"repositoryFullName", task.repository_full_name},
          {"status", task.status_name},
          {"title", task.title},
          {"url", url}};
}

Json object_schema(const std::vector<std::string>& required, Json properties) {
  // Nothing checks `required` against `properties`, so callers must keep the two lists in step
  // when adding a field.
  return {{"type", "object"}, {"additionalProperties", false}, {"required", required}, {"properties", std::move(properties)}};
}

Json string_schema() { return {{"type", "string"}}; }

Json enum_schema(const std::vector<std::string>& names) { return {{"type", "string"}, {"enum", names}}; }

Json array_schema(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

Json named_schema(std::string_view name, Json schema) {
  return sorted_keys({{"type", "json_schema"}, {"name", name}, {"strict", true}, {"schema", std::move(schema)}});
}

Json validation_command_schema() {
  return object_schema({"label", "command", "kind", "source"},
                       {{"label", string_schema()},
                        {"command", string_schema()},
                        {"kind", enum_schema({"dev", "build", "test", "lint", "format", "install", "other"})},
                        {"source", string_schema()}});
}

Json risk_schema() { return enum_schema({"low", "medium", "high"}); }

Json file_changes_answer_schema(std::string_view name, Json file) {
  return named_schema(name, object_schema({"summary", "files", "validationCommands", "risks", "blockers"},
                                          {{"summary", string_schema()},
                                           {"files", array_schema(std::move(file))},
                                           {"validationCommands", array_schema(validation_command_schema())},
                                           {"risks", array_schema(string_schema())},
                                           {"blockers", array_schema(string_schema())}}));
}

Json validation_command_example() {
  // The kind joins the choices with "|" as a hint to the reader; the enum in
  // validation_command_schema would reject that string, but its seven names must match.
  return {{"command", "pnpm test"}, {"kind", "test|lint|build|format|dev|install|other"}, {"label", "Test"},
          {"source", "package.json"}};
}

}  // namespace bv
