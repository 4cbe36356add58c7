/*
 * Converts between nlohmann values and the Node tree, words values for messages, and checks or
 * repairs UTF-8. Both from_nlohmann overloads go through one recursive template, and to_nlohmann
 * walks the tree back the other way. Messages start in describe, which passes floats to
 * describe_float and quotes strings through the escaper. is_valid_utf8 and lossy_utf8 share one
 * sequence checker, so they agree on what counts as valid. The functions keep no state between
 * calls.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include "core/format.hpp"
#include "core/text.hpp"

namespace bv::json {

// Searches from the back so that the last of several repeated keys wins. The pointer refers into
// members, so changing that vector can invalidate it.
const Node* Node::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

namespace {

// Recurses once per nesting level. Line and column fields stay 0, meaning unknown, because an
// nlohmann value is not read from text here.
template <class J>
Node from_nl(const J& v) {
  Node n;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      n.kind = Kind::Null;
      break;
    case nlohmann::json::value_t::boolean:
      n.kind = Kind::Bool;
      n.boolean = v.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto i = v.template get<std::int64_t>();
      // Keeps the rule that Kind::Int is always negative. A value built from the signed C++
      // integer 5 arrives as number_integer and is stored as UInt 5, the same as an unsigned 5.
      if (i < 0) {
        n.kind = Kind::Int;
        n.int_value = i;
      } else {
        n.kind = Kind::UInt;
        n.uint_value = static_cast<std::uint64_t>(i);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.kind = Kind::UInt;
      n.uint_value = v.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.kind = Kind::Float;
      n.float_value = v.template get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = Kind::String;
      n.text = v.template get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = Kind::Array;
      for (const auto& e : v) n.items.push_back(from_nl(e));
      break;
    case nlohmann::json::value_t::object: {
      n.kind = Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it) n.members.push_back({it.key(), from_nl(it.value())});
      // An ordered_json yields keys in insertion order, so they are sorted here to give both
      // overloads the same result. Equal keys would keep their relative order, which find depends
      // on to pick the last one.
      std::stable_sort(n.members.begin(), n.members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      break;
    }
    // Node has no binary kind, so the bytes are dropped and the value reads as null.
    case nlohmann::json::value_t::binary:
      n.kind = Kind::Null;
      break;
  }
  return n;
}

void append_debug_escaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) { static constexpr char hx[] = "0123456789abcdef"; out += "\\u{"; if (c >= 16) out.push_back(hx[c >> 4]); out.push_back(hx[c & 15]); out += "}"; }
        else out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

Node from_nlohmann(const nlohmann::json& value) { return from_nl(value); }
Node from_nlohmann(const nlohmann::ordered_json& value) { return from_nl(value); }

nlohmann::ordered_json to_nlohmann(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.boolean;
    case Kind::Int: return node.int_value;
    case Kind::UInt: return node.uint_value;
    case Kind::Float: return node.float_value;
    case Kind::String: return node.text;
    case Kind::Array: {
      auto a = nlohmann::ordered_json::array();
      for (const auto& i : node.items) a.push_back(to_nlohmann(i));
      return a;
    }
    case Kind::Object: {
      auto o = nlohmann::ordered_json::object();
      // Assigning by key merges repeats: a:1, b:2, a:3 becomes a:3, b:2. The last value survives,
      // as with find, but in the first one's place.
      for (const auto& m : node.members) o[m.key] = to_nlohmann(m.value);
      return o;
    }
  }
  return nullptr;
}

std::string describe_float(double value) {
  // NaN and infinities must leave before the digit work below, since their text has no exponent to
  // split off.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest digits that read back as the same number, written out without an exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool negative = sci.front() == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  // The exponent carries a sign and may have leading zeros, such as +20 or -05; stoi accepts both.
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  std::string out = negative ? "-" : "";
  int point = exponent + 1;  // digits before the decimal point
  // Three layouts, by where the point falls among the digits. 0.0015 is 1.5e-03: digits 15, point
  // -2, giving 0. then 00 then 15. 1250 has digits 125 and point 4, so one zero is padded and .0
  // marks it as a float. 12.5 has point 2 and is split inside the digits. Zero takes the middle
  // branch and gives 0.0.
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt("integer `{}`", node.int_value);
    case Kind::UInt: return fmt("integer `{}`", node.uint_value);
    case Kind::Float: return fmt("floating point `{}`", describe_float(node.float_value));
    case Kind::String: {
      // A received text is quoted back cut short (core/text.hpp).
      std::string shown = echoed(node.text);
      // A changed length is the sign that echoed shortened the text. The ellipsis, three bytes in
      // UTF-8, is then taken off so that only received text is escaped, and put back before the
      // closing quote.
      const bool cut = shown.size() != node.text.size();
      if (cut) shown.resize(shown.size() - std::string_view("\u2026").size());
      std::string out = "string \"";
      append_debug_escaped(out, shown);
      if (cut) out += "\u2026";
      out += "\"";
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

Node make_string(std::string text) {
  Node n;
  n.kind = Kind::String;
  n.text = std::move(text);
  return n;
}

// Members are kept exactly as given, with no sorting or merging, unlike the nodes from_nlohmann
// builds.
Node make_object(std::vector<Member> members) {
  Node n;
  n.kind = Kind::Object;
  n.members = std::move(members);
  return n;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8_seq_len(std::string_view s, size_t i) {
  // Reads bytes as unsigned so the range tests work where char is signed. The caller must pass i
  // below s.size(), and each branch checks the remaining length before looking further.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = s.size() - i;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in an overlong
  // form.
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char c1 = b(i + 1);
    // After 0xE0 a smaller second byte would be an overlong form; after 0xED a larger one would
    // encode a UTF-16 surrogate.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return ((c1 & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char c1 = b(i + 1);
    // The same idea for four bytes: below 0x90 after 0xF0 is overlong, and above 0x8F after 0xF4
    // passes U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return ((c1 & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80 && (b(i + 3) & 0xC0) == 0x80) ? 4 : 0;
  }
  return 0;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII, eight bytes at a time.
    std::uint64_t word;
    if (i + sizeof word <= text.size()) {
      // memcpy allows a read from any alignment. The mask tests the top bit of all eight bytes, so
      // byte order does not matter. If one is set, a single sequence is checked below and the fast
      // path is tried again from the next position.
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    size_t n = utf8_seq_len(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_seq_len(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // One replacement for the longest prefix of a sequence that could still have been valid.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // E2 82 41 wants three bytes but stops at 41, so E2 82 becomes one U+FFFD and A is kept. In ED
    // A0 80 the second byte is out of range, so each of the three bytes gets its own replacement.
    size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    size_t j = i + 1;
    if (want > 1 && j < bytes.size()) {
      unsigned char c1 = static_cast<unsigned char>(bytes[j]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      else if (c == 0xED) hi = 0x9F;
      else if (c == 0xF0) lo = 0x90;
      else if (c == 0xF4) hi = 0x8F;
      if (c1 >= lo && c1 <= hi) {
        ++j;
        while (j < bytes.size() && j < i + want && (static_cast<unsigned char>(bytes[j]) & 0xC0) == 0x80) ++j;
      }
    }
    out += "\xEF\xBF\xBD";
    // j is at least i + 1, so the loop moves forward even when only the lead byte is consumed.
    i = j;
  }
  return out;
}

}  // namespace bv::json
