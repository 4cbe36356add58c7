/*
 * Does the untyped work behind the record codec's templates. Reading matches a parsed node against
 * a table of fields and calls each row's function on the member's address, which may lead back
 * here for a nested record; the first error ends the read. In these loops one index names the same
 * field in the table, the addresses and the seen flags. Writing walks the same order, either into
 * a Writer as text or into a JSON tree. The functions at the end sort, dump and compact whole
 * values.
 */
#include "core/codec.hpp"
#include "core/json_sorted.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace bv {

namespace codec {

namespace {

// 0: the byte stands for itself inside a JSON text; otherwise the letter of its short escape,
// or 'u' for the \u00XX form.
constexpr std::array<char, 256> escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = escape_table();

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return fmt("{} at line {} column {}", message, line, column);
}

Error invalid_type(const json::Node& found, std::string_view expected) {
  return error_at(found, fmt("invalid type: {}, expected {}", json::describe(found), expected));
}

Error invalid_value(const json::Node& found, std::string_view expected) {
  return error_at(found, fmt("invalid value: {}, expected {}", json::describe(found), expected));
}

std::string expected_variants(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt("`{}`", names[0]);
  if (names.size() == 2) return fmt("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt("`{}`", names[i]);
  }
  return out;
}

namespace {

// The match is exact, including case, and the index returned is what the caller casts to the
// enumerator.
Result<size_t> enum_index(const json::Node& at, std::string_view name, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::unexpected(
      error_at(at, fmt("unknown variant `{}`, expected {}", echoed(name), expected_variants(names))));
}

}  // namespace

// Accepts "low" and {"low": null} as the same variant.
Result<size_t> read_enum(const json::Node& n, Source src, std::span<const std::string_view> names) {
  if (n.kind == json::Kind::String) return enum_index(n, n.text, names);
  if (n.kind == json::Kind::Object) {
    if (n.members.size() != 1)
      return std::unexpected(error_at(n, "invalid value: map, expected map with a single key"));
    // The name is checked before the value, so {"x": 1} with an unknown x reports the variant and
    // not the type of 1.
    auto index = BV_TRY(enum_index(n, n.members[0].key, names));
    if (!n.members[0].value.is_null()) return std::unexpected(invalid_type(n.members[0].value, "unit"));
    return index;
  }
  return std::unexpected(invalid_type(n, src == Source::Text ? "variant identifier" : "string or map"));
}

namespace {

// Looks each key up in the table, so their order is free and the value of an unknown key is never
// examined. Only Required fields are reported when absent, at the object's end since there is no
// value to point to; other absent members keep what default construction gave them.
std::optional<Error> read_record_object(const json::Node& n, Source src, std::span<const FieldReader> fields,
                                        void* const* members, bool* seen) {
  for (const auto& m : n.members) {
    size_t i = 0;
    while (i < fields.size() && m.key != fields[i].key) ++i;
    if (i == fields.size()) continue;  // a key of no field
    // Outside text a repeated key is read over the earlier one. That works because read_member
    // first resets records, optionals and vectors, leaving nothing of the first value behind.
    if (seen[i] && src == Source::Text) return error_at(m.value, fmt("duplicate field `{}`", fields[i].key));
    seen[i] = true;
    if (auto err = fields[i].read(members[i], m.value, src)) return err;
  }
  // The first required key that is absent, in declaration order.
  for (size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].presence == Presence::Required)
      return Error{fmt("missing field `{}`", fields[i].key), n.end_line, n.end_column};
  return std::nullopt;
}

// Fields are matched by position, so unlike in an object an Optional one needs its slot, if only
// as null. An AiProviderConfig of three elements fails with "invalid length 3, expected struct
// AiProviderConfig with 4 elements".
std::optional<Error> read_record_array(const json::Node& n, Source src, std::string_view record_name,
                                       std::span<const FieldReader> fields, void* const* members) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i < n.items.size()) {
      if (auto err = fields[i].read(members[i], n.items[i], src)) return err;
    } else if (fields[i].presence != Presence::Defaulted && fields[i].presence != Presence::Omittable) {
      return error_at(
          n, fmt("invalid length {}, expected struct {} with {} elements", i, record_name, fields.size()));
    }
  }
  // Checked after the fields are read, so a bad element is reported ahead of surplus ones.
  if (n.items.size() > fields.size())
    return error_at(n, fmt("invalid length {}, expected fewer elements in array", n.items.size()));
  return std::nullopt;
}

}  // namespace

std::optional<Error> read_record(const json::Node& n, Source src, std::string_view record_name,
                                 std::span<const FieldReader> fields, void* const* members, bool* seen) {
  if (n.kind == json::Kind::Object) return read_record_object(n, src, fields, members, seen);
  if (n.kind == json::Kind::Array) return read_record_array(n, src, record_name, fields, members);
  return invalid_type(n, fmt("struct {}", record_name));
}

void put_record(Writer& w, std::span<const FieldPutter> fields, const void* const* members) {
  w.begin_object();
  for (size_t i = 0; i < fields.size(); ++i) {
    // Only omittable fields have this function; an empty `opt` member goes on to its putter, which
    // writes null.
    if (fields[i].present && !fields[i].present(members[i])) continue;
    w.key(fields[i].key);
    fields[i].put(w, members[i]);
  }
  w.end_object();
}

Json write_record(std::span<const FieldWriter> fields, const void* const* members) {
  Json o = Json::object();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].present && !fields[i].present(members[i])) continue;
    // Json keeps insertion order, so the tree has the same key order as the text from put_record.
    o.emplace(std::string(fields[i].key), fields[i].write(members[i]));
  }
  return o;
}

void Writer::integer(std::int64_t v) {
  // The longest 64-bit value takes 20 characters, as in -9223372036854775808, so the conversion
  // cannot run out of room and its error code is not checked.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::integer(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::number(double v) {
  // JSON has no form for NaN or infinity, and the conversion below requires a finite value.
  if (!std::isfinite(v)) return null();
  // nlohmann-json's shortest round-trip form, so that a value reads back the same everywhere.
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(end - buf));
}

void Writer::string(std::string_view s) {
  if (!json::is_valid_utf8(s)) {
    // Rare: the replacement follows the decoder's own rule of how many bytes one U+FFFD covers.
    out_ += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out_.push_back('"');
  const char* p = s.data();
  // First byte not yet copied. Plain runs are appended in one piece when an escape interrupts
  // them: for a"b, the quote at index 1 flushes a, writes \" and moves this to 2, and the append
  // after the loop adds b.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    char e = kEscape[static_cast<unsigned char>(p[i])];
    if (e == 0) continue;
    out_.append(p + start, i - start);
    start = i + 1;
    if (e != 'u') {
      const char pair[2] = {'\\', e};
      out_.append(pair, 2);
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      auto c = static_cast<unsigned char>(p[i]);
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out_.append(u, 6);
    }
  }
  out_.append(p + start, s.size() - start);
  out_.push_back('"');
}

void Writer::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return null();
    case Json::value_t::boolean: return boolean(v.get<bool>());
    // Signed and unsigned stay apart so that values above the signed 64-bit maximum are not
    // narrowed.
    case Json::value_t::number_integer: return integer(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return integer(v.get<std::uint64_t>());
    case Json::value_t::number_float: return number(v.get<double>());
    case Json::value_t::string: return string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) {
        element();
        value(e);
      }
      return end_array();
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      return end_object();
    default:  // binary and discarded values never come from JSON text
      out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace codec

// Arrays keep their order, but objects inside them are sorted too: {"b":1,"a":{"d":2,"c":3}}
// becomes {"a":{"c":3,"d":2},"b":1}.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Points at the keys inside `value` to avoid copying them; this holds because `value` is not
  // changed while they are in use.
  std::vector<const std::string*> keys;
  keys.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  std::ranges::sort(keys, [](const std::string* a, const std::string* b) { return *a < *b; });
  Json out = Json::object();
  for (const std::string* key : keys) out[*key] = sorted_keys(value.at(*key));
  return out;
}

std::string dump_compact(const Json& value) {
  codec::Writer w(false);
  w.value(value);
  return w.take();
}

std::string dump_pretty(const Json& value) {
  codec::Writer w(true);
  w.value(value);
  return w.take();
}

std::string compact_from_pretty(std::string_view pretty) {
  // Pretty text puts a line break (never raw inside a text) between its tokens and indents each
  // line with spaces. A line starts with a key and ": " or with a value; a key is the only text
  // followed by ':' there.
  std::string out;
  out.reserve(pretty.size());
  const char* p = pretty.data();
  const size_t n = pretty.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && p[i] == ' ') ++i;
    const void* found = i < n ? std::memchr(p + i, '\n', n - i) : nullptr;
    size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : n;
    size_t from = i;
    if (i < end && p[i] == '"') {
      // Finds the closing quote, stepping two bytes over a backslash so that an escaped quote does
      // not end the text. This may carry j past the end of the line, which the bounds test below
      // then rejects.
      size_t j = i + 1;
      while (j < end && p[j] != '"') j += p[j] == '\\' ? 2 : 1;
      // For the line "a": 1, the part "a": is copied, the space is skipped and 1, follows. Text
      // such as "x: y" as an array item is copied unchanged, since its closing quote is not
      // followed by a colon.
      if (j + 2 < end && p[j + 1] == ':' && p[j + 2] == ' ') {
        out.append(p + i, j + 2 - i);
        from = j + 3;
      }
    }
    out.append(p + from, end - from);
    // Steps over the line break; on the last line `end` is n, so this ends the loop.
    i = end + 1;
  }
  return out;
}

}  // namespace bv
