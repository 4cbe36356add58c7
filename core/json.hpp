#pragma once
// A small JSON document model that remembers what the record readers need and nlohmann-json
// does not keep: repeated keys and document order (for files), and the line and column of every
// value (for messages such as "missing field `id` at line 3 column 1").
//
// Two ways to build it from text:
//  - ParseMode::File: keys stay in document order, repeated keys stay repeated, positions kept.
//  - ParseMode::Value: what a parsed JSON value holds: each key once with its last value, keys
//    sorted by their bytes, no positions. Command arguments are read this way.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bv::json {

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

struct Member;

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int (always negative)
  std::uint64_t uint_value = 0;  // Kind::UInt
  double float_value = 0;        // Kind::Float
  std::string text;              // Kind::String
  std::vector<Node> items;       // Kind::Array
  std::vector<Member> members;   // Kind::Object
  // 1-based position of the value's first character and just past its last one; 0 = unknown.
  std::uint32_t line = 0, column = 0, end_line = 0, end_column = 0;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool has_position() const { return line != 0; }
  // The last member with this key, or nullptr.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Node value;
};

enum class ParseMode { File, Value };

// How deep arrays and objects may nest before parsing fails with "recursion limit exceeded".
inline constexpr int kDefaultMaxDepth = 256;

// Parses exactly one JSON value; only whitespace may follow it. The error reads like
// "expected value at line 1 column 1".
std::expected<Node, std::string> parse(std::string_view text, ParseMode mode, int max_depth = kDefaultMaxDepth);

// Builds a node from an nlohmann value (keys sorted, as a parsed value holds them).
Node from_nlohmann(const nlohmann::json& value);
Node from_nlohmann(const nlohmann::ordered_json& value);
nlohmann::ordered_json to_nlohmann(const Node& node);

// How a found value is described in messages: `null`, "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Node& node);
std::string describe_float(double value);

// Helpers for builders of nodes in tests and adapters.
Node make_string(std::string text);
Node make_object(std::vector<Member> members);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace bv::json
