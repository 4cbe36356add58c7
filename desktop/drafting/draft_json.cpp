#include "desktop/drafting/draft_json.hpp"

namespace bv {

std::string prompt_context_text(const nlohmann::json& context) {
  try {
    return context.dump(2);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

nlohmann::json prompt_task_object(const GitHubActiveTask& task) {
  nlohmann::json body = nullptr;
  if (task.issue_body) body = truncate_chars(*task.issue_body, 6000);
  nlohmann::json url = nullptr;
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

nlohmann::json object_schema(const std::vector<std::string>& required, nlohmann::json properties) {
  return {{"type", "object"}, {"additionalProperties", false}, {"required", required}, {"properties", std::move(properties)}};
}

nlohmann::json string_schema() { return {{"type", "string"}}; }

nlohmann::json enum_schema(const std::vector<std::string>& names) { return {{"type", "string"}, {"enum", names}}; }

nlohmann::json array_schema(nlohmann::json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

nlohmann::json named_schema(std::string_view name, nlohmann::json schema) {
  return {{"type", "json_schema"}, {"name", name}, {"strict", true}, {"schema", std::move(schema)}};
}

nlohmann::json validation_command_schema() {
  return object_schema({"label", "command", "kind", "source"},
                       {{"label", string_schema()},
                        {"command", string_schema()},
                        {"kind", enum_schema({"dev", "build", "test", "lint", "format", "install", "other"})},
                        {"source", string_schema()}});
}

nlohmann::json risk_schema() { return enum_schema({"low", "medium", "high"}); }

nlohmann::json file_changes_answer_schema(std::string_view name, nlohmann::json file) {
  return named_schema(name, object_schema({"summary", "files", "validationCommands", "risks", "blockers"},
                                          {{"summary", string_schema()},
                                           {"files", array_schema(std::move(file))},
                                           {"validationCommands", array_schema(validation_command_schema())},
                                           {"risks", array_schema(string_schema())},
                                           {"blockers", array_schema(string_schema())}}));
}

nlohmann::json validation_command_example() {
  return {{"command", "pnpm test"}, {"kind", "test|lint|build|format|dev|install|other"}, {"label", "Test"},
          {"source", "package.json"}};
}

}  // namespace bv
