#pragma once
// A file's language, decided by its extension alone, and the per-language summary of a scan.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_records.hpp"

namespace bv {

// The extension of a file name: the text after its last ".", or nullopt when there is no "." or
// the only one starts the name (".bashrc"). "notes." has the empty extension.
std::optional<std::string_view> file_extension(std::string_view file_name);

// The language named by an extension (exact, case-sensitive: "rs" is "Rust", "RS" is none).
std::optional<std::string_view> language_for_extension(std::string_view extension);

// The language of a file name (its last path component), nullopt when it has none.
std::optional<std::string_view> language_for_file_name(std::string_view file_name);

// One summary per language found in `files` (files without a language are left out), in
// ascending byte order of the language name; sizes add up saturating at the largest value.
std::vector<LanguageSummary> summarize_languages(const std::vector<WorkspaceFile>& files);

}  // namespace bv
