#pragma once
// Handing web addresses and files to the desktop's default applications (xdg-open).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// The program that opens an address or a file in its default application; found on PATH.
inline constexpr std::string_view kSystemOpener = "xdg-open";

// Checks that `url` may be handed to the browser: an absolute http or https address with a host,
// nothing that begins with "-", no control characters. Answers the cleaned address (trimmed,
// scheme lowercased) or why it was refused.
std::expected<std::string, std::string> checked_external_url(std::string_view url);

// Starts `argv` (argv[0] looked up on PATH) without a shell and without waiting for it: standard
// input, output and error go to /dev/null, signal dispositions are the defaults, and the child is
// reaped in the background once it ends. Fails with the system's description.
std::expected<void, std::string> spawn_detached_process(const std::vector<std::string>& argv);

// Opens a web address in the default browser: "failed to open external URL: {}" when it is
// refused or the opener cannot be started.
std::expected<void, std::string> open_external_url(std::string_view url);

// Hands `target` (an address or an absolute file path) to the opener. Refuses a target that
// begins with "-", so that it can never be read as an option.
std::expected<void, std::string> open_with_system_opener(std::string_view target);

// What the window-bound services hand to the opener: an absolute file path as it is, anything
// else only as a checked http or https address (see checked_external_url).
std::expected<void, std::string> open_target_with_system(std::string_view target);

}  // namespace bv
