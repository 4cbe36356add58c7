#pragma once
// A file's language, decided by its extension alone, and the per-language summary of a scan.

#include <optional>
#include <string_view>
#include <vector>

#include "core/scan_records.hpp"

namespace bv {

// One summary per language found in `files` (files without a language are left out), in
// ascending byte order of the language name; sizes add up saturating at the largest value.
std::vector<LanguageSummary> summarize_languages(const std::vector<WorkspaceFile>& files);

}  // namespace bv
