#pragma once
#include <string_view>

namespace bv {
inline constexpr std::string_view kAppVersion = "0.1.1";
inline constexpr std::string_view kBuildNumber = "2026061917";
}  // namespace bv
