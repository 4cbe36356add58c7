#pragma once
// The host of a URL read into its written-out form: a bracketed IPv6 address in its shortest
// form, an IPv4 address (short and hexadecimal forms too) in dotted decimal, or a lower-case
// name. Special schemes decode escapes first and refuse non-ASCII names.

#include <expected>
#include <string>
#include <string_view>

namespace bv::url::detail {

std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace bv::url::detail
