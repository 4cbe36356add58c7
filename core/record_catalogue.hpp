#pragma once
// What the codec knows of a record, written out: every key with its presence and its type, for
// the page's side to hold its own descriptions against (`brimvale-invoke --records`).
//
// A type is written as JSON: "string", "bool", an integer's name ("u32", "i64", "usize"), "f64",
// "json" (any value), {"optional": TYPE} (absent or null reads as none, none writes null),
// {"array": TYPE}, {"enum": [NAME, ...]} or {"record": NAME}. Each record reached through another
// one is described as well.

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/codec.hpp"

namespace bv {

class RecordCatalogue {
 public:
  // The type of T as written above; adds T's records (and theirs) to the catalogue.
  template <class T>
  Json type_of() {
    using codec::is_optional;
    using codec::is_vector;
    if constexpr (std::is_same_v<T, std::string>) return "string";
    else if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, Usize>) return "usize";
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, Json>) return "json";
    else if constexpr (std::is_integral_v<T>) return std::string(codec::integer_name<T>());
    else if constexpr (is_optional<T>::value) return Json{{"optional", type_of<typename T::value_type>()}};
    else if constexpr (is_vector<T>::value) return Json{{"array", type_of<typename T::value_type>()}};
    else if constexpr (codec::EnumType<T>) {
      Json names = Json::array();
      for (std::string_view name : enum_names(T{})) names.push_back(std::string(name));
      return Json{{"enum", std::move(names)}};
    } else {
      static_assert(codec::RecordType<T>, "the codec has no description of this type");
      add_record<T>();
      return Json{{"record", std::string(T::record_name)}};
    }
  }

  // One compact line per record, by name:
  // {"record":"AuditEvent","fields":[{"key":"id","presence":"required","type":"string"},...]}.
  // Two types that declare one name are both listed, each on a line of its own.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& [name, described] : records_)
      for (const auto& [tag, record] : described) out.push_back(dump_compact(record));
    return out;
  }

 private:
  static constexpr std::string_view presence_name(codec::Presence p) {
    switch (p) {
      case codec::Presence::Required: return "required";
      case codec::Presence::Optional: return "optional";
      case codec::Presence::Defaulted: return "defaulted";
    }
    return "required";
  }

  template <class R>
  static constexpr char tag_of = 0;  // one address per type

  template <class R>
  void add_record() {
    auto& described = records_[std::string(R::record_name)];
    for (const auto& [tag, record] : described)
      if (tag == &tag_of<R>) return;
    // Listed before its fields are walked, so a record may hold itself.
    described.emplace_back(&tag_of<R>, Json());
    const size_t at = described.size() - 1;
    Json fields = Json::array();
    std::apply(
        [&](const auto&... f) {
          ((fields.push_back(Json{{"key", std::string(f.key)},
                                  {"presence", std::string(presence_name(std::decay_t<decltype(f)>::presence))},
                                  {"type", type_of<typename std::decay_t<decltype(f)>::Member>()}})),
           ...);
        },
        R::fields());
    described[at].second = Json{{"record", std::string(R::record_name)}, {"fields", std::move(fields)}};
  }

  std::map<std::string, std::vector<std::pair<const void*, Json>>, std::less<>> records_;
};

}  // namespace bv
