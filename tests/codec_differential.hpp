#pragma once
// What the codec's differential tests share: values made from a record's own field declaration,
// and the byte-for-byte comparison of the codec's output with nlohmann-json's dump of the same
// tree. The record kinds are checked in four files, each compiled on its own: together, as one
// file, they took 85 s to compile under the sanitizers (nearly three minutes under the test
// run's load) and ended that build long after everything else.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/codec.hpp"

namespace bv::codec_differential {

template <class... Ts>
struct RecordList {};

// ---- values from the field declarations ----------------------------------------------------------

// Picks deterministically from the case tables; each call moves on.
struct Picker {
  std::uint64_t state;
  int depth = 0;
  size_t next(size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((state >> 33) % n);
  }
};

// The texts that stress the writer, and free JSON values.
const std::vector<std::string>& texts();
Json json_value(Picker& p);

template <class T>
struct Make;

template <class T>
T make(Picker& p) {
  return Make<T>::run(p);
}

template <>
struct Make<std::string> {
  static std::string run(Picker& p) { return texts()[p.next(texts().size())]; }
};
template <>
struct Make<bool> {
  static bool run(Picker& p) { return p.next(2) == 1; }
};
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Make<I> {
  static I run(Picker& p) {
    const I values[] = {0, 1, 42, std::numeric_limits<I>::max(), std::numeric_limits<I>::min(),
                        static_cast<I>(std::numeric_limits<I>::max() / 3)};
    return values[p.next(std::size(values))];
  }
};
template <>
struct Make<Usize> {
  static Usize run(Picker& p) { return Usize(make<std::uint64_t>(p)); }
};
template <>
struct Make<double> {
  static double run(Picker& p) {
    const double values[] = {0.0,     -0.0,   1.0,   0.1,    1.5,   -2.25,  100.0, 1e15,   1e16,
                             1e20,    1e-4,   1e-5,  1e300,  5e-324, 3.141592653589793,  123456789.125,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    return values[p.next(std::size(values))];
  }
};
template <>
struct Make<Json> {
  static Json run(Picker& p) { return json_value(p); }
};
template <class T>
struct Make<std::optional<T>> {
  static std::optional<T> run(Picker& p) {
    if (p.next(3) == 0) return std::nullopt;
    return make<T>(p);
  }
};
template <class T>
struct Make<std::vector<T>> {
  static std::vector<T> run(Picker& p) {
    size_t n = p.depth > 3 ? 0 : p.next(4);
    ++p.depth;
    std::vector<T> out;
    for (size_t i = 0; i < n; ++i) out.push_back(make<T>(p));
    --p.depth;
    return out;
  }
};
template <codec::EnumType E>
struct Make<E> {
  static E run(Picker& p) { return static_cast<E>(p.next(enum_names(E{}).size())); }
};
template <codec::RecordType R>
struct Make<R> {
  static R run(Picker& p) {
    R r{};
    std::apply([&](const auto&... f) { ((r.*(f.member) = make<typename std::decay_t<decltype(f)>::Member>(p)), ...); },
               R::fields());
    return r;
  }
};

// ---- the comparison ------------------------------------------------------------------------------

// The codec's compact and pretty forms of one value against the tree's dumps; compiled once, so
// that each kind only writes its value three ways.
void expect_same_bytes_of(const Json& tree, const std::string& compact, const std::string& pretty,
                          std::string_view what);

template <class T>
void expect_same_bytes(const T& value, std::string_view what) {
  expect_same_bytes_of(to_json(value), write_compact(value), write_pretty(value), what);
}

template <class R>
void check_record() {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    Picker p{seed * 0x9E3779B97F4A7C15ull};
    R value = make<R>(p);
    expect_same_bytes(value, std::string(R::record_name) + " #" + std::to_string(seed));
    // The list form, as the stored lists hold records.
    expect_same_bytes(std::vector<R>{value, make<R>(p)}, std::string(R::record_name) + " list #" + std::to_string(seed));
  }
  expect_same_bytes(R{}, std::string(R::record_name) + " default");
  expect_same_bytes(std::vector<R>{}, std::string(R::record_name) + " empty list");
}

template <class... Rs>
void check_all(RecordList<Rs...>) {
  (check_record<Rs>(), ...);
}

template <class... Rs>
std::set<std::string> names_of(RecordList<Rs...>) {
  return {std::string(Rs::record_name)...};
}

// The record kinds each file checks, for the test that every declared record is checked.
std::set<std::string> task_record_names();
std::set<std::string> core_record_names();
std::set<std::string> control_plane_record_names();
std::set<std::string> github_record_names();

}  // namespace bv::codec_differential
