/*
 * Cleans the lists and ids of a draft and merges them with local entries. Drafted risks and
 * blockers are trimmed, cut and capped first, then appended after the local ones. Risks are then
 * compared by risk_key, so the earlier local wording survives a repeat, while blockers go through
 * dedupe_strings. Step ids take a separate path that reduces them to ASCII words joined by dashes.
 */
#include "desktop/drafting/draft_text.hpp"

#include "core/format.hpp"
#include "core/text.hpp"

namespace bv {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (contains(text, p)) return true;
  return false;
}

}  // namespace

std::string risk_key(std::string_view text) {
  // Spaces, punctuation and non-ASCII bytes are dropped, so "No test-command!" and "no test
  // command" both give "notestcommand".
  std::string key;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  return key;
}

bool is_missing_validation_note(std::string_view text) {
  const std::string key = risk_key(text);
  // The phrases are matched against the key, so they must be written in lower case without spaces.
  // kNoValidationCommandRisk itself passes this first test, which keeps a list stable when it is
  // normalised again.
  return (contains(key, "nostructured") && contains(key, "command") &&
          contains_any(key, {"validation", "test", "lint", "build"})) ||
         (contains(key, "notestcommand") && contains(key, "scan")) ||
         (contains(key, "validation") && contains(key, "explicitcommand") && contains_any(key, {"detected", "available"}));
}

std::vector<std::string> normalize_work_plan_risks(std::vector<std::string> risks) {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  bool standard_added = false;
  for (auto& risk : risks) {
    std::string_view text = trim(risk);
    if (text.empty()) continue;
    if (is_missing_validation_note(text)) {
      // Later notes are dropped even when their wording, and so their key, differs from the first.
      if (!standard_added) {
        out.emplace_back(kNoValidationCommandRisk);
        keys.push_back(risk_key(kNoValidationCommandRisk));
        standard_added = true;
      }
      continue;
    }
    std::string key = risk_key(text);
    bool seen = false;
    for (const auto& k : keys) seen = seen || k == key;
    if (seen) continue;
    out.emplace_back(text);
    keys.push_back(std::move(key));
  }
  return out;
}

std::vector<std::string> cut_drafted_texts(const std::vector<std::string>& texts, size_t char_limit, size_t max_entries) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    // The limit counts kept entries, so blanks do not use it up: with a limit of 2, {"", "a", "b",
    // "c"} gives "a" and "b".
    if (out.size() >= max_entries) break;
    std::string cut = truncate_chars(trim(t), char_limit);
    if (!cut.empty()) out.push_back(std::move(cut));
  }
  return out;
}

std::vector<std::string> merged_risks(std::vector<std::string> local, const std::vector<std::string>& drafted) {
  // The limits apply to drafted entries only; local ones are neither cut nor counted.
  for (auto& r : cut_drafted_texts(drafted, kDraftedTextLimit, kDraftedRiskLimit)) local.push_back(std::move(r));
  return normalize_work_plan_risks(std::move(local));
}

std::vector<std::string> merged_blockers(std::vector<std::string> local, const std::vector<std::string>& drafted) {
  for (auto& b : cut_drafted_texts(drafted, kDraftedTextLimit, kDraftedBlockerLimit)) local.push_back(std::move(b));
  return dedupe_strings(std::move(local));
}

std::string ai_step_id(std::string_view drafted, size_t position) {
  const std::string_view text = trim(drafted);
  std::string mapped;
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const char32_t c = decode_utf8_at(text, i, len);
    // Progress depends on decode_utf8_at setting len to at least 1.
    i += len;
    if (c >= 'A' && c <= 'Z') mapped.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) mapped.push_back(static_cast<char>(c));
    else if (c == '-' || c == '_' || is_unicode_whitespace(c)) mapped.push_back('-');
  }
  std::string joined;
  size_t start = 0;
  // Splits at dashes and skips empty parts, so "-a--b-" becomes "a-b". From the raw text, " Add
  // API_Tests (v2)! " ends as "add-api-tests-v2".
  while (start <= mapped.size()) {
    size_t end = mapped.find('-', start);
    if (end == std::string::npos) end = mapped.size();
    if (end > start) {
      if (!joined.empty()) joined.push_back('-');
      joined.append(mapped, start, end - start);
    }
    start = end + 1;
  }
  if (joined.empty()) return fmt("ai-step-{}", position);
  return truncate_chars(joined, 48);
}

}  // namespace bv
