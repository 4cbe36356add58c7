#pragma once
// Which addresses from a control-plane answer may be handed to the browser.

#include <string_view>

namespace bv {

// True for an absolute http or https address with a host, exactly as given: no surrounding or
// inner whitespace, no control characters, a scheme of "http" or "https" (any letter case)
// followed by "://", a non-empty host (an optional "user@" before it and ":digits" after it
// are allowed) and then nothing or a path, query or fragment. Anything else (a file path, an
// option such as "-a", another scheme, a relative address) is not opened.
bool is_absolute_web_address(std::string_view address);

}  // namespace bv
