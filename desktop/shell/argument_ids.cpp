/*
 * Walks the argument trees of a call depth first and stops at the first text id that is too long.
 * The member name decides both the limit and the label in the message.
 */
#include "desktop/shell/argument_ids.hpp"

#include "core/stored_ids.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace bv {

namespace {

// A bare "Id" does not count; at least one character must stand before it.
bool names_an_id(std::string_view key) { return key.size() > 2 && key.ends_with("Id"); }

// Values that are not text pass unmeasured, whatever their length.
std::expected<void, std::string> check_id(std::string_view key, const json::Node& value) {
  if (value.kind != json::Kind::String) return {};
  const std::size_t max = key == "workspaceId" ? kStoredWorkspaceIdMax : kStoredExternalIdMax;
  return check_stored_id_length(trim(value.text), id_label(key), max);
}

// The ids in `value`, met under `key` (empty for an item of a list), in order.
std::expected<void, std::string> check_value(std::string_view key, const json::Node& value) {
  if (names_an_id(key)) BV_TRY(check_id(key, value));
  for (const auto& item : value.items) BV_TRY(check_value({}, item));
  for (const auto& member : value.members) BV_TRY(check_value(member.key, member.value));
  return {};
}

}  // namespace

// Each capital starts a new word: "workspaceId" gives "workspace id".
std::string id_label(std::string_view key) {
  if (key == "projectItemId") return "GitHub Project item id";
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Values and keys are paired by position, and a null value, an argument that was not given, is
// skipped.
std::expected<void, std::string> check_argument_ids(const std::vector<const json::Node*>& values,
                                                    const std::vector<std::string_view>& keys) {
  for (std::size_t i = 0; i < values.size() && i < keys.size(); ++i)
    if (values[i]) BV_TRY(check_value(keys[i], *values[i]));
  return {};
}

}  // namespace bv
