#pragma once
// BV_TRY(expr): the value of a std::expected<T, std::string>, or an early return of its message
// from the enclosing function (which returns some std::expected<U, std::string>).
//
//   auto queue = BV_TRY(read_action_queue());     // instead of:  auto queue = read_action_queue();
//   BV_TRY(append_audit_event(std::move(event)));  //              if (!queue) return std::unexpected(queue.error());
//
// A GNU statement expression (g++ and clang), marked __extension__ so -Wpedantic accepts it. Not
// for use inside another BV_TRY's argument.

#include <expected>
#include <type_traits>
#include <utility>

namespace bv::try_detail {

// The value, moved out by value before the result it came from ends.
template <class E>
auto value_of(E&& result) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<E>::value_type>) return;
  else return std::move(*result);
}

}  // namespace bv::try_detail

#define BV_TRY(...)                                                                       \
  __extension__({                                                                         \
    auto&& bv_try_result_ = (__VA_ARGS__);                                                \
    if (!bv_try_result_) return std::unexpected(std::move(bv_try_result_.error()));        \
    ::bv::try_detail::value_of(std::forward<decltype(bv_try_result_)>(bv_try_result_));   \
  })
