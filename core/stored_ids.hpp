#pragma once
// How long an id that a caller hands in may be, where it is to be stored.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/format.hpp"

namespace bv {

// The longest ids a caller may have stored: a workspace id (this system makes "ws-" and 16
// digits) and an id that another service made (a user, a GitHub Project item). Far below what
// would swell a state file or the audit log.
inline constexpr std::size_t kStoredWorkspaceIdMax = 64;
inline constexpr std::size_t kStoredExternalIdMax = 256;

// Refuses an id that is to be stored when it holds more than `max` characters (code points):
// "{label} is longer than {max} characters".
inline std::expected<void, std::string> check_stored_id_length(std::string_view id, std::string_view label,
                                                               std::size_t max) {
  std::size_t characters = 0;
  for (char c : id) {
    // Every byte but a UTF-8 continuation byte starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters > max)
      return std::unexpected(fmt("{} is longer than {} characters", label, max));
  }
  return {};
}

}  // namespace bv
