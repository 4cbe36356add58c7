#pragma once
// Text rules shared by every draft: risk lists, drafted text lists and drafted step ids.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

inline constexpr std::string_view kNoValidationCommandRisk =
    "No structured validation command was detected; choose an explicit command before implementation is "
    "considered complete.";

// Drafted risks and blockers are each cut to 240 characters; at most 8 risks and 6 blockers of a
// draft are taken.
inline constexpr size_t kDraftedTextLimit = 240;
inline constexpr size_t kDraftedRiskLimit = 8;
inline constexpr size_t kDraftedBlockerLimit = 6;
inline constexpr std::string_view kCodexModelLabel = "Codex CLI";

// The ASCII letters (lower-cased) and digits of a text.
std::string risk_key(std::string_view text);
// Whether a risk is a note about a missing validation command.
bool is_missing_validation_note(std::string_view text);
// Trimmed, blanks dropped, every missing-validation note folded into the standard sentence at
// the first note's place, repeats by risk key dropped.
std::vector<std::string> normalize_work_plan_risks(std::vector<std::string> risks);

// Each text trimmed and cut to `char_limit`; blanks skipped; at most `max_entries`; order kept.
std::vector<std::string> cut_drafted_texts(const std::vector<std::string>& texts, size_t char_limit, size_t max_entries);
// Local risks followed by the drafted ones (cut), normalised.
std::vector<std::string> merged_risks(std::vector<std::string> local, const std::vector<std::string>& drafted);
// Local blockers followed by the drafted ones (cut), de-duplicated.
std::vector<std::string> merged_blockers(std::vector<std::string> local, const std::vector<std::string>& drafted);

// A drafted step id in kebab case, at most 48 characters; "ai-step-{position}" when nothing
// usable is left.
std::string ai_step_id(std::string_view drafted, size_t position);

}  // namespace bv
