#pragma once
// Reading and editing records as JSON in the reader tables: a record read as a command argument
// (a parsed value) or as a control-plane answer (text), answered as its compact written form or
// "error: {message}", and small edits of a complete fixture.

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/codec.hpp"
#include "core/json.hpp"

namespace bv::test {

// Read the way a command argument is read: a parsed value, no positions in messages.
template <class T>
std::string from_value(const nlohmann::ordered_json& v) {
  auto node = json::parse(v.dump(), json::ParseMode::Value);
  if (!node) return "bad fixture: " + node.error();
  auto r = read_value<T>(*node);
  return r ? write_compact(*r) : "error: " + r.error();
}

// Read the way a control-plane answer is read: JSON text.
template <class T>
std::string from_text(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? write_compact(*r) : "error: " + r.error();
}

inline nlohmann::ordered_json without(nlohmann::ordered_json v, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) v.erase(std::string(k));
  return v;
}

inline nlohmann::ordered_json with(nlohmann::ordered_json v, std::string_view key, nlohmann::ordered_json value) {
  v[std::string(key)] = std::move(value);
  return v;
}

// The object's values in key order, cut to `n`: its array form.
inline nlohmann::ordered_json values_of(const nlohmann::ordered_json& object, size_t n = SIZE_MAX) {
  auto a = nlohmann::ordered_json::array();
  for (const auto& [k, v] : object.items()) {
    if (a.size() == n) break;
    a.push_back(v);
  }
  return a;
}

// Adds keys the records do not declare to every object, all the way down: a nested object under
// "zzExtra" first, and a key that differs from a declared one only in case last.
inline nlohmann::ordered_json with_strangers(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    auto out = nlohmann::ordered_json::object();
    out["zzExtra"] = nlohmann::ordered_json::parse(R"({"nested":[1,{"deep":null}]})");
    for (const auto& [k, x] : v.items()) out[k] = with_strangers(x);
    out["UserId"] = "case differs";
    return out;
  }
  if (v.is_array()) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& x : v) out.push_back(with_strangers(x));
    return out;
  }
  return v;
}

}  // namespace bv::test
