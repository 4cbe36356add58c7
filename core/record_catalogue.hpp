#pragma once
// What the codec knows of a record, written out: every key with its presence and its type, for
// the page's side to hold its own descriptions against (`brimvale-invoke --records`).
//
// A type is written as JSON: "string", "bool", an integer's name ("u32", "i64", "usize"), "f64",
// "json" (any value), {"optional": TYPE} (absent or null reads as none, none writes null, or no
// key at all where the key's presence is "omittable"),
// {"array": TYPE}, {"enum": [NAME, ...]} or {"record": NAME}. Each record reached through another
// one is described as well.

#include <map>
#include <span>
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
    if constexpr (std::is_same_v<T, std::string>) return scalar("string");
    else if constexpr (std::is_same_v<T, bool>) return scalar("bool");
    else if constexpr (std::is_same_v<T, Usize>) return scalar("usize");
    else if constexpr (std::is_same_v<T, double>) return scalar("f64");
    else if constexpr (std::is_same_v<T, Json>) return scalar("json");
    else if constexpr (std::is_integral_v<T>) return scalar(codec::integer_name<T>());
    else if constexpr (is_optional<T>::value) return wrapped("optional", type_of<typename T::value_type>());
    else if constexpr (is_vector<T>::value) return wrapped("array", type_of<typename T::value_type>());
    else if constexpr (codec::EnumType<T>) {
      constexpr auto names = enum_names(T{});
      return enumeration(std::span<const std::string_view>(names.data(), names.size()));
    } else {
      static_assert(codec::RecordType<T>, "the codec has no description of this type");
      add_record<T>();
      return wrapped("record", scalar(T::record_name));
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
  template <class R>
  static constexpr char tag_of = 0;  // one address per type

  // The JSON of the descriptions is built out of line (record_catalogue.cpp): every record and
  // field would otherwise inline its own copy of the same construction.
  static Json scalar(std::string_view name);
  static Json wrapped(std::string_view kind, Json inner);
  static Json enumeration(std::span<const std::string_view> names);
  static Json field(std::string_view key, codec::Presence presence, Json type);
  static Json record(std::string_view name, Json fields);
  // The description of the record named `name` known by `tag`; adds an empty one when there is
  // none yet, and says whether it did.
  std::pair<Json*, bool> entry(std::string_view name, const void* tag);

  template <class R>
  void add_record() {
    // Listed before its fields are walked, so a record may hold itself.
    if (!entry(R::record_name, &tag_of<R>).second) return;
    Json fields = Json::array();
    std::apply(
        [&](const auto&... f) {
          (fields.push_back(field(f.key, std::decay_t<decltype(f)>::presence,
                                  type_of<typename std::decay_t<decltype(f)>::Member>())),
           ...);
        },
        R::fields());
    // Looked up again: the records of the fields were added meanwhile.
    *entry(R::record_name, &tag_of<R>).first = record(R::record_name, std::move(fields));
  }

  std::map<std::string, std::vector<std::pair<const void*, Json>>, std::less<>> records_;
};

}  // namespace bv
