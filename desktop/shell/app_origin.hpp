#pragma once
// The application's own pages: the embedded front end served as brimvale://app/{path}.

#include <string>
#include <string_view>

namespace bv {

inline constexpr std::string_view kAppScheme = "brimvale";
inline constexpr std::string_view kAppHost = "app";

// Whether a page address is one of the application's own pages (scheme and host compared
// without regard to ASCII case, as the web view normalises them).
bool is_app_page_uri(std::string_view uri);

// The address of an embedded page: "index.html?window=about" -> "brimvale://app/index.html?window=about".
std::string app_page_uri(std::string_view page);

}  // namespace bv
