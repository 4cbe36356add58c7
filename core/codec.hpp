#pragma once
// The record codec. Every record declares its fields once:
//
//   struct AuditEvent {
//     std::string id;
//     AuditEventKind kind{};
//     std::optional<std::string> workspace_id;
//     static constexpr std::string_view record_name = "AuditEvent";
//     static constexpr auto fields() {
//       return std::tuple{bv::req("id", &AuditEvent::id), bv::req("kind", &AuditEvent::kind),
//                         bv::opt("workspaceId", &AuditEvent::workspace_id)};
//     }
//   };
//
// and that declaration gives reading (object and array forms, with the exact messages) and
// writing (every field in declared order, an absent optional as null unless it is omittable).
// Writing goes straight to text through a Writer; `to_json` builds the same value as a JSON tree
// where one is wanted.
//
// A records header also declares its records' codecs as compiled once, in its own source file
// (`extern template struct codec::RecordCodec<AuditEvent>;` in the header, the same line without
// `extern` in the source file), rather than in every file that reads or writes them.
//
// Field kinds:
//   req  — must be present; null is read like any other value (and fails unless the type takes it)
//   opt  — a std::optional member; absent or null reads as none
//   omittable — read like opt, but none writes no key at all (for a key that a record's form
//          holds only when it has a value)
//   def  — absent keeps the member's default (from the record's default member initialisers);
//          null fails like a value of the wrong type unless the member is a std::optional
//
// Enumerations declare their names next to the enum, found by argument-dependent lookup:
//   enum class ActionRisk { low, medium, high };
//   constexpr std::array<std::string_view, 3> enum_names(ActionRisk) { return {"low", "medium", "high"}; }

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include "core/format.hpp"
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace bv {

using Json = nlohmann::ordered_json;

// An unsigned size (a count of files or bytes). It holds a std::uint64_t and converts to and
// from one freely; it exists so that its messages name it "usize" rather than "u64" (on this
// platform std::size_t is std::uint64_t and cannot tell the two apart).
struct Usize {
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}
  constexpr operator std::uint64_t() const { return value; }
};

namespace codec {

// Where a value comes from decides two rules: text reports repeated keys and positions; a parsed
// value has neither and words an enumeration's expected form as "string or map".
enum class Source { Text, Value };

struct Error {
  std::string message;
  std::uint32_t line = 0, column = 0;
  std::string text() const;
};

inline Error error_at(const json::Node& at, std::string message) {
  return Error{std::move(message), at.line, at.column};
}
// The codec's messages, built out of line once rather than in every record's and type's reader.
Error invalid_type(const json::Node& found, std::string_view expected);
// "invalid value: integer `-1`, expected u32"
Error invalid_value(const json::Node& found, std::string_view expected);

template <class T>
using Result = std::expected<T, Error>;

// Writes JSON text straight into a string: compact (no whitespace) or pretty (two spaces per
// level, "key": value, "{}" and "[]" for empty containers). Texts keep non-ASCII characters as
// they are and escape quotes, backslashes and control characters; invalid UTF-8 is replaced by
// U+FFFD. Floating-point numbers take their shortest round-trip form ("1.0", "1e+20"), a
// non-finite one is null.
class Writer {
 public:
  explicit Writer(bool pretty, size_t reserve = 0) : pretty_(pretty) { out_.reserve(reserve); }

  void null() { out_.append("null", 4); }
  void boolean(bool v) { v ? out_.append("true", 4) : out_.append("false", 5); }
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  void number(double v);
  void string(std::string_view v);
  // Any JSON value.
  void value(const Json& v);

  void begin_object() { open('{'); }
  void key(std::string_view k) {
    separate();
    string(k);
    pretty_ ? out_.append(": ", 2) : out_.append(":", 1);
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void element() { separate(); }
  void end_array() { close(']'); }

  std::string take() { return std::move(out_); }

 private:
  void open(char c) {
    out_.push_back(c);
    ++depth_;
    first_ = true;
  }
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
    if (pretty_) newline();
  }
  void close(char c) {
    --depth_;
    if (!first_ && pretty_) newline();  // an empty container stays "{}" / "[]"
    out_.push_back(c);
    first_ = false;  // the enclosing container now holds this value
  }
  void newline() {
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }

  std::string out_;
  bool pretty_;
  bool first_ = true;
  size_t depth_ = 0;
};


template <class T>
struct Codec;  // specialised below for every supported kind

// ---- field declarations ----------------------------------------------------------------------

enum class Presence { Required, Optional, Defaulted, Omittable };

template <class R, class M, Presence P>
struct Field {
  std::string_view key;
  M R::*member;
  static constexpr Presence presence = P;
  using Member = M;
};

}  // namespace codec

template <class R, class M>
constexpr codec::Field<R, M, codec::Presence::Required> req(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr codec::Field<R, std::optional<M>, codec::Presence::Optional> opt(std::string_view key,
                                                                           std::optional<M> R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr codec::Field<R, std::optional<M>, codec::Presence::Omittable> omittable(std::string_view key,
                                                                                 std::optional<M> R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr codec::Field<R, M, codec::Presence::Defaulted> def(std::string_view key, M R::*member) {
  return {key, member};
}

namespace codec {

template <class T>
concept RecordType = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <class T>
concept EnumType = std::is_enum_v<T> && requires(T t) { enum_names(t); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// ---- scalars -----------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static Result<std::string> read(const json::Node& n, Source) {
    if (n.kind != json::Kind::String) return std::unexpected(invalid_type(n, "a string"));
    return n.text;
  }
  static Json write(const std::string& v) { return v; }
  static void put(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(const json::Node& n, Source) {
    if (n.kind != json::Kind::Bool) return std::unexpected(invalid_type(n, "a boolean"));
    return n.boolean;
  }
  static Json write(bool v) { return v; }
  static void put(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else return "u64";
}

// A whole number of type I, named `name` in messages: no fraction or exponent, within I's range.
template <class I>
Result<I> read_integer(const json::Node& n, std::string_view name) {
  if (n.kind == json::Kind::UInt) {
    if (n.uint_value > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return std::unexpected(invalid_value(n, name));
    return static_cast<I>(n.uint_value);
  }
  if (n.kind == json::Kind::Int) {
    if constexpr (std::is_unsigned_v<I>) {
      return std::unexpected(invalid_value(n, name));
    } else {
      if (n.int_value < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
        return std::unexpected(invalid_value(n, name));
      return static_cast<I>(n.int_value);
    }
  }
  return std::unexpected(invalid_type(n, name));
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static Result<I> read(const json::Node& n, Source) { return read_integer<I>(n, integer_name<I>()); }
  static Json write(I v) { return v; }
  static void put(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) w.integer(static_cast<std::int64_t>(v));
    else w.integer(static_cast<std::uint64_t>(v));
  }
};

template <>
struct Codec<Usize> {
  static Result<Usize> read(const json::Node& n, Source) {
    auto v = BV_TRY(read_integer<std::uint64_t>(n, "usize"));
    return Usize(v);
  }
  static Json write(Usize v) { return v.value; }
  static void put(Writer& w, Usize v) { w.integer(v.value); }
};

template <>
struct Codec<double> {
  static Result<double> read(const json::Node& n, Source) {
    switch (n.kind) {
      case json::Kind::Float: return n.float_value;
      case json::Kind::UInt: return static_cast<double>(n.uint_value);
      case json::Kind::Int: return static_cast<double>(n.int_value);
      default: return std::unexpected(invalid_type(n, "f64"));
    }
  }
  static Json write(double v) { return v; }
  static void put(Writer& w, double v) { w.number(v); }
};

// Any JSON value, kept as it came.
template <>
struct Codec<Json> {
  static Result<Json> read(const json::Node& n, Source) { return json::to_nlohmann(n); }
  static Json write(const Json& v) { return v; }
  static void put(Writer& w, const Json& v) { w.value(v); }
};

// ---- containers --------------------------------------------------------------------------------

// Reads a value into `out`, which holds what its type's default construction gives: a record in
// place, field by field; an optional's or a sequence's values in place too.
template <class T>
std::optional<Error> read_fresh(T& out, const json::Node& n, Source src);

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const json::Node& n, Source src) {
    std::optional<T> out;
    if (auto err = read_fresh(out, n, src)) return std::unexpected(std::move(*err));
    return out;
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
  static void put(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::put(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const json::Node& n, Source src) {
    std::vector<T> out;
    if (auto err = read_fresh(out, n, src)) return std::unexpected(std::move(*err));
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Codec<T>::write(e));
    return a;
  }
  static void put(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      Codec<T>::put(w, e);
    }
    w.end_array();
  }
};

// ---- enumerations ------------------------------------------------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" — the expected part of an unknown-variant message.
std::string expected_variants(std::span<const std::string_view> names);

template <EnumType E>
constexpr std::string_view name_of(E value) {
  return enum_names(value)[static_cast<size_t>(value)];
}

template <EnumType E>
std::optional<E> enum_from_name(std::string_view name) {
  constexpr auto names = enum_names(E{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// An enumeration's value (its name, or a map of its name to null) as the index of its name.
Result<size_t> read_enum(const json::Node& n, Source src, std::span<const std::string_view> names);

template <EnumType E>
struct Codec<E> {
  static Result<E> read(const json::Node& n, Source src) {
    static constexpr auto names = enum_names(E{});
    auto index = BV_TRY(read_enum(n, src, names));
    return static_cast<E>(index);
  }
  static Json write(E v) { return std::string(name_of(v)); }
  static void put(Writer& w, E v) { w.string(name_of(v)); }
};

// ---- records -----------------------------------------------------------------------------------

template <RecordType R>
constexpr size_t field_count() {
  return std::tuple_size_v<decltype(R::fields())>;
}

// A record's fields are handled through tables rather than code expanded once per field: each
// field is a row of its key, its presence and pointers to the functions that read, write or put
// a member of its type (one function per member type, shared by every field and record of that
// type). The record's own code only fills in the addresses of its members; the loops over the
// rows are compiled once, in core/codec.cpp.

// Reads `value` into the member at `member`; after an error the member may be partly read (the
// record that holds it is dropped then).
using ReadMemberFn = std::optional<Error> (*)(void* member, const json::Node& value, Source src);
using PutMemberFn = void (*)(Writer& w, const void* member);
using WriteMemberFn = Json (*)(const void* member);
// Whether an omittable member has a value (and so its key is written).
using PresentFn = bool (*)(const void* member);

struct FieldReader {
  std::string_view key;
  Presence presence;
  ReadMemberFn read;
};
struct FieldPutter {
  std::string_view key;
  PresentFn present;  // nullptr: the key is always written
  PutMemberFn put;
};
struct FieldWriter {
  std::string_view key;
  PresentFn present;  // nullptr: the key is always written
  WriteMemberFn write;
};

template <class M>
std::optional<Error> read_member(void* member, const json::Node& value, Source src) {
  M& out = *static_cast<M*>(member);
  if constexpr (RecordType<M> || is_optional<M>::value || is_vector<M>::value) out = M{};
  return read_fresh(out, value, src);
}
template <class M>
void put_member(Writer& w, const void* member) {
  Codec<M>::put(w, *static_cast<const M*>(member));
}
template <class M>
Json write_member(const void* member) {
  return Codec<M>::write(*static_cast<const M*>(member));
}
template <class M>
bool member_present(const void* member) {
  return static_cast<const M*>(member)->has_value();
}

template <class F>
constexpr PresentFn present_fn() {
  if constexpr (F::presence == Presence::Omittable) return &member_present<typename F::Member>;
  else return nullptr;
}

// A record in object form (keys in any order, unknown keys skipped, a repeated key failing in
// text) or array form (fields in declared order), or the error: `members` holds the address of
// each field's member and `seen` one flag per field, all false.
std::optional<Error> read_record(const json::Node& n, Source src, std::string_view record_name,
                                 std::span<const FieldReader> fields, void* const* members, bool* seen);
// Every field in declared order, but an omittable one without a value.
void put_record(Writer& w, std::span<const FieldPutter> fields, const void* const* members);
Json write_record(std::span<const FieldWriter> fields, const void* const* members);

template <class R>
inline constexpr auto fields_of = R::fields();

template <class R>
inline constexpr auto field_readers = std::apply(
    [](const auto&... f) {
      return std::array<FieldReader, sizeof...(f)>{FieldReader{
          f.key, std::decay_t<decltype(f)>::presence, &read_member<typename std::decay_t<decltype(f)>::Member>}...};
    },
    fields_of<R>);

template <class R>
inline constexpr auto field_putters = std::apply(
    [](const auto&... f) {
      return std::array<FieldPutter, sizeof...(f)>{FieldPutter{
          f.key, present_fn<std::decay_t<decltype(f)>>(), &put_member<typename std::decay_t<decltype(f)>::Member>}...};
    },
    fields_of<R>);

template <class R>
inline constexpr auto field_writers = std::apply(
    [](const auto&... f) {
      return std::array<FieldWriter, sizeof...(f)>{FieldWriter{
          f.key, present_fn<std::decay_t<decltype(f)>>(), &write_member<typename std::decay_t<decltype(f)>::Member>}...};
    },
    fields_of<R>);

// The address of each field's member of `r`, in declared order.
template <class R>
std::array<void*, field_count<R>()> member_addresses(R& r) {
  return std::apply([&](const auto&... f) { return std::array<void*, sizeof...(f)>{&(r.*(f.member))...}; },
                    fields_of<R>);
}
template <class R>
std::array<const void*, field_count<R>()> member_addresses(const R& r) {
  return std::apply(
      [&](const auto&... f) { return std::array<const void*, sizeof...(f)>{&(r.*(f.member))...}; }, fields_of<R>);
}

// A record's codec. Its members are defined below the class rather than in it, so that they are
// not inline and a records header's extern template declarations keep them out of the files that
// only call them (see the top of this file). A plain class template beneath `Codec<R>`: g++ does
// not explicitly instantiate out-of-class members of a constrained partial specialization.
template <class R>
struct RecordCodec {
  static Result<R> read(const json::Node& n, Source src);
  // Reads into `out` as `R{}` made it.
  static std::optional<Error> read_into(R& out, const json::Node& n, Source src);
  static Json write(const R& r);
  static void put(Writer& w, const R& r);
};

template <RecordType R>
struct Codec<R> : RecordCodec<R> {};

template <class R>
Result<R> RecordCodec<R>::read(const json::Node& n, Source src) {
  R out{};
  if (auto err = read_into(out, n, src)) return std::unexpected(std::move(*err));
  return out;
}

template <class R>
std::optional<Error> RecordCodec<R>::read_into(R& out, const json::Node& n, Source src) {
  std::array<bool, field_count<R>()> seen{};
  auto members = member_addresses(out);
  return read_record(n, src, R::record_name, field_readers<R>, members.data(), seen.data());
}

template <class T>
std::optional<Error> read_fresh(T& out, const json::Node& n, Source src) {
  if constexpr (RecordType<T>) {
    return RecordCodec<T>::read_into(out, n, src);
  } else if constexpr (is_optional<T>::value) {
    if (n.is_null()) return std::nullopt;
    return read_fresh(out.emplace(), n, src);
  } else if constexpr (is_vector<T>::value) {
    if (n.kind != json::Kind::Array) return invalid_type(n, "a sequence");
    out.resize(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
      if constexpr (std::is_same_v<T, std::vector<bool>>) {
        bool item = false;
        if (auto err = read_fresh(item, n.items[i], src)) return err;
        out[i] = item;
      } else {
        if (auto err = read_fresh(out[i], n.items[i], src)) return err;
      }
    }
    return std::nullopt;
  } else {
    auto r = Codec<T>::read(n, src);
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
  }
}

template <class R>
Json RecordCodec<R>::write(const R& r) {
  auto members = member_addresses(r);
  return write_record(field_writers<R>, members.data());
}

template <class R>
void RecordCodec<R>::put(Writer& w, const R& r) {
  auto members = member_addresses(r);
  put_record(w, field_putters<R>, members.data());
}

}  // namespace codec

// ---- the entry points --------------------------------------------------------------------------

// Reads a value from an already parsed JSON value (a command argument): no positions in messages.
template <class T>
std::expected<T, std::string> read_value(const json::Node& node) {
  auto r = codec::Codec<T>::read(node, codec::Source::Value);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

// Reads a value from JSON text (a state file or a control-plane answer): repeated keys fail,
// and every message ends with " at line {} column {}".
template <class T>
std::expected<T, std::string> read_text(std::string_view text, int max_depth = json::kDefaultMaxDepth) {
  auto node = BV_TRY(json::parse(text, json::ParseMode::File, max_depth));
  auto r = codec::Codec<T>::read(node, codec::Source::Text);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// Parses text into a JSON value first and reads the record from that value: a repeated key keeps
// its last value and only syntax errors carry a position.
template <class T>
std::expected<T, std::string> read_text_as_value(std::string_view text) {
  auto node = BV_TRY(json::parse(text, json::ParseMode::Value));
  return read_value<T>(node);
}

template <class T>
Json to_json(const T& value) {
  return codec::Codec<T>::write(value);
}

// The record as a JSON value whose objects keep their keys sorted by their bytes at every level,
// the form in which drafting prompts embed records.
template <class T>
nlohmann::json to_json_value(const T& value) {
  return nlohmann::json(to_json(value));
}

// Compact form: the answer of a command.
std::string dump_compact(const Json& value);
// Pretty form: state files (two spaces, no trailing newline, non-ASCII as itself).
std::string dump_pretty(const Json& value);

template <class T>
std::string write_compact(const T& value) {
  codec::Writer w(false);
  codec::Codec<T>::put(w, value);
  return w.take();
}
template <class T>
std::string write_pretty(const T& value) {
  codec::Writer w(true);
  codec::Codec<T>::put(w, value);
  return w.take();
}

// The compact form of pretty text this codec wrote (the same value without the line breaks,
// indentation and the space after each key), without reading it as JSON again.
std::string compact_from_pretty(std::string_view pretty);

template <codec::EnumType E>
constexpr std::string_view enum_name(E value) {
  return codec::name_of(value);
}

}  // namespace bv
