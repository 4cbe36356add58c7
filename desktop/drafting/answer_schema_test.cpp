// The answer schemas handed to the Codex tool. A strict schema is refused unless every object
// lists each of its properties as required and allows no others, at every depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/drafting/implementation_proposal.hpp"
#include "desktop/drafting/patch_preview.hpp"
#include "desktop/drafting/work_plan.hpp"

namespace bv {
namespace {

using Strings = std::vector<std::string>;

// The paths of the objects below `schema` that are not strict, e.g. "files.items".
void collect_loose_objects(const Json& schema, const std::string& at, Strings& loose) {
  // A boolean or other non-object value in a schema position has no keys to check and ends the
  // recursion here.
  if (!schema.is_object()) return;
  if (schema.value("type", "") == "object") {
    Strings keys;
    // Only `required` is sorted below, so the comparison relies on `items()` giving the property
    // names in sorted order.
    for (const auto& [key, _] : schema.at("properties").items()) keys.push_back(key);
    // A missing `required` list reads as empty, so an object with properties but no list is
    // reported.
    Strings required = schema.value("required", Strings{});
    std::ranges::sort(required);
    // The default of true makes an absent `additionalProperties` count as loose; only an explicit
    // false passes. A loose root is pushed as an empty string, which still makes the list
    // non-empty.
    if (schema.value("additionalProperties", true) != false || required != keys) loose.push_back(at);
    for (const auto& [key, value] : schema.at("properties").items())
      collect_loose_objects(value, at.empty() ? key : at + "." + key, loose);
  }
  // This stands outside the object branch because an array schema carries `items` but is no object
  // itself: property "files" is visited as "files", then its element schema as "files.items".
  if (schema.contains("items")) collect_loose_objects(schema.at("items"), at + ".items", loose);
}

// Compares each schema's envelope and its `required` lists with literal values, then walks the
// whole tree for strictness. JSON arrays compare element by element, so reordering the keys of a
// schema fails here even though the walk, which sorts, would accept it.
TEST(AnswerSchemas, AreNamedStrictAndRequireEveryKeyInOrder) {
  struct Case {
    Json schema;
    std::string name;
    Strings top;
    // Left empty for a schema without a "files" property, which skips the checks on the file
    // entries.
    Strings file;
  };
  const std::vector<Case> cases{
      {active_task_work_plan_json_schema(), "brimvale_active_task_work_plan",
       {"objective", "contextSummary", "fileTargets", "steps", "validationCommands", "risks", "blockers"},
       {}},
      {active_task_implementation_proposal_json_schema(), "brimvale_active_task_implementation_proposal",
       {"summary", "files", "validationCommands", "risks", "blockers"},
       {"path", "intent", "expectedChanges", "risk", "newFile"}},
      {active_task_patch_preview_json_schema(), "brimvale_active_task_patch_preview",
       {"summary", "files", "validationCommands", "risks", "blockers"},
       {"path", "changeType", "summary", "newContent", "unifiedDiff", "risk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.schema["type"], "json_schema");
    EXPECT_EQ(c.schema["name"], c.name);
    EXPECT_EQ(c.schema["strict"], true);
    EXPECT_EQ(c.schema["schema"]["required"], Json(c.top));
    if (!c.file.empty()) {
      EXPECT_EQ(c.schema["schema"]["properties"]["files"]["items"]["required"], Json(c.file));
      EXPECT_EQ(c.schema["schema"]["properties"]["files"]["items"]["properties"]["risk"]["enum"],
                (Json{"low", "medium", "high"}));
    }
    Strings loose;
    // The walk starts at the inner "schema" member, since the envelope around it (type, name,
    // strict) is not a schema.
    collect_loose_objects(c.schema["schema"], "", loose);
    EXPECT_EQ(loose, Strings{});
  }
}

}  // namespace
}  // namespace bv
