#pragma once
// Texts handed to another tool (drafting's prompt contexts and answer schemas) hold their keys in
// byte order at every level, whatever order the code built them in; `Json` keeps the order keys
// were added, so such a text is written from a sorted copy.

#include "core/codec.hpp"

namespace bv {

// A copy of `value` whose objects hold their keys sorted by their bytes at every level.
Json sorted_keys(const Json& value);

}  // namespace bv
