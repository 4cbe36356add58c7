#pragma once
// Trimming a stored list, ordered newest first, to its cap without losing what was just added.

#include <cstddef>
#include <utility>
#include <vector>

namespace bv {

// Drops entries from the oldest end until `list` holds at most `cap`, passing over every entry
// for which `spared(entry)` is true (the entries the current save adds). Only when the spared
// entries alone exceed the cap are the oldest of them dropped as well. The kept entries keep
// their order.
template <class T, class Spared>
void trim_to_cap_sparing(std::vector<T>& list, std::size_t cap, Spared&& spared) {
  if (list.size() <= cap) return;
  std::size_t excess = list.size() - cap;
  std::vector<bool> drop(list.size(), false);
  for (std::size_t i = list.size(); i-- > 0 && excess > 0;) {
    if (spared(std::as_const(list[i]))) continue;
    drop[i] = true;
    --excess;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  if (kept > cap) kept = cap;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

}  // namespace bv
