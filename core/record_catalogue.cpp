/*
 * Builds the JSON that describes records and keeps it in records_, a map from record name to a
 * list of tag and description pairs. The add_record template calls entry once to reserve a slot,
 * builds the fields, then calls entry again to fill that slot.
 */
#include "core/record_catalogue.hpp"

namespace bv {

namespace {

constexpr std::string_view presence_name(codec::Presence p) {
  switch (p) {
    case codec::Presence::Required: return "required";
    case codec::Presence::Optional: return "optional";
    case codec::Presence::Defaulted: return "defaulted";
    case codec::Presence::Omittable: return "omittable";
  }
  return "required";
}

}  // namespace

Json RecordCatalogue::scalar(std::string_view name) { return std::string(name); }

Json RecordCatalogue::wrapped(std::string_view kind, Json inner) {
  Json out = Json::object();
  out[std::string(kind)] = std::move(inner);
  return out;
}

Json RecordCatalogue::enumeration(std::span<const std::string_view> names) {
  Json list = Json::array();
  for (std::string_view name : names) list.push_back(std::string(name));
  return wrapped("enum", std::move(list));
}

Json RecordCatalogue::field(std::string_view key, codec::Presence presence, Json type) {
  return Json{{"key", std::string(key)}, {"presence", std::string(presence_name(presence))}, {"type", std::move(type)}};
}

Json RecordCatalogue::record(std::string_view name, Json fields) {
  return Json{{"record", std::string(name)}, {"fields", std::move(fields)}};
}

std::pair<Json*, bool> RecordCatalogue::entry(std::string_view name, const void* tag) {
  auto found = records_.find(name);
  if (found == records_.end()) found = records_.emplace(std::string(name), std::vector<std::pair<const void*, Json>>{}).first;
  auto& described = found->second;
  // The tag, one address per type, decides the match, so two types that share a name get separate
  // slots.
  for (auto& [known, record] : described)
    if (known == tag) return {&record, false};
  described.emplace_back(tag, Json());
  // The pointer lasts only until the next push into this vector, which may move its elements.
  return {&described.back().second, true};
}

}  // namespace bv
