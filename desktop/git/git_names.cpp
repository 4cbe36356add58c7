#include "desktop/git/git_names.hpp"

#include <glib.h>

#include <array>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_process.hpp"
#include "desktop/git/git_queries.hpp"

namespace bv {

namespace {

constexpr size_t kMaxPathChars = 240;
constexpr size_t kMaxCommitMessageChars = 180;

std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// The Unicode bidirectional controls: they reorder what is shown around them.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// True for U+0000..U+001F, U+007F..U+009F and the bidirectional controls.
bool has_control_character(std::string_view text) {
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    const char32_t c = decode_utf8_at(text, i, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c)) return true;
  }
  return false;
}

// A dash that is not ASCII's "-": the dash punctuation of every script, and the minus signs and
// hyphen bullets that look the same.
bool is_dash_look_alike(char32_t c) {
  if (c < 0x80) return false;
  return g_unichar_type(c) == G_UNICODE_DASH_PUNCTUATION || c == 0x2212 || c == 0x2043 || c == 0x02D7 ||
         c == 0x2796 || c == 0xFE63 || c == 0xFF0D;
}

bool is_deceptive_character(char32_t c) {
  return is_bidi_control(c) || g_unichar_type(c) == G_UNICODE_FORMAT || is_dash_look_alike(c);
}

// Printable ASCII as it is; every other character as \u{hex}.
std::string escaped_name(std::string_view name) {
  std::string out;
  for (size_t i = 0, len = 0; i < name.size(); i += len) {
    const char32_t c = decode_utf8_at(name, i, len);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char digits[8];
      const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
      out += "\\u{" + std::string(digits, end) + "}";
    }
  }
  return out;
}

}  // namespace

std::string lowercase_text(std::string_view text) {
  if (text.empty()) return {};
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = lowered ? lowered : "";
  g_free(lowered);
  return out;
}

std::expected<std::string, std::string> normalized_github_repository(std::string_view value) {
  std::string lowered = lowercase_text(strip_suffixes(trim(value), ".git"));
  size_t slash = lowered.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == lowered.size() ||
      lowered.find('/', slash + 1) != std::string::npos) {
    return std::unexpected("expected repository must use owner/repo format");
  }
  return lowered;
}

std::optional<std::string> github_repository_from_remote(std::string_view url) {
  std::string_view rest = strip_suffixes(strip_suffixes(trim(url), "/"), ".git");
  const std::string host(kGitHubHost);
  const std::array<std::string, 4> prefixes{"git@" + host + ":", "ssh://git@" + host + "/", "https://" + host + "/",
                                            "http://" + host + "/"};
  for (const auto& prefix : prefixes) {
    if (!rest.starts_with(prefix)) continue;
    auto repository = normalized_github_repository(rest.substr(prefix.size()));
    if (!repository) return std::nullopt;
    return *repository;
  }
  return std::nullopt;
}

namespace {

// What `git check-ref-format --branch` says of one name, before any label is put on it.
struct BranchNameVerdict {
  enum class Kind { accepted, rejected, unavailable } kind = Kind::accepted;
  std::string detail;  // rejected: git's complaint (may be empty); unavailable: the start error
};

BranchNameVerdict ask_git_about_branch(const std::string& name) {
  auto run = git_detail::run_git(std::nullopt, {"check-ref-format", "--branch", name});
  if (!run) return {BranchNameVerdict::Kind::unavailable, run.error().cause};
  // A run the window's closing stopped gave no verdict, and must not be remembered as one.
  if (run->stopped) return {BranchNameVerdict::Kind::unavailable, "git was stopped"};
  if (!run->succeeded())
    return {BranchNameVerdict::Kind::rejected, std::string(trim(git_detail::decode(run->stderr_bytes)))};
  // Inside a repository git expands "@{-1}" to the branch checked out before; only a name that
  // stands for itself is a branch name.
  if (trim(git_detail::decode(run->stdout_bytes)) != name) return {BranchNameVerdict::Kind::rejected, {}};
  return {};
}

// git's verdict on a name depends on the name alone (it runs outside any repository), so it is
// asked once per name for the life of the process: a list of many actions on a few branches
// starts no process once those names were seen. Bounded; a full table starts over.
constexpr std::size_t kMaxRememberedBranchNames = 4096;

BranchNameVerdict branch_name_verdict(const std::string& name) {
  static std::mutex mutex;
  // Lives for the process: a command may still ask while the process exits.
  static auto& verdicts = *new std::unordered_map<std::string, BranchNameVerdict>();
  {
    std::lock_guard lock(mutex);
    if (auto found = verdicts.find(name); found != verdicts.end()) return found->second;
  }
  BranchNameVerdict verdict = ask_git_about_branch(name);
  // A git that could not be started may start next time: only git's own answers are kept.
  if (verdict.kind == BranchNameVerdict::Kind::unavailable) return verdict;
  std::lock_guard lock(mutex);
  if (verdicts.size() >= kMaxRememberedBranchNames) verdicts.clear();
  verdicts.emplace(name, verdict);
  return verdict;
}

}  // namespace

std::expected<std::string, std::string> normalized_git_branch_name(std::string_view value, std::string_view label) {
  std::string name(trim(value));
  if (name.empty()) return std::unexpected(fmt("{} cannot be empty", label));
  if (name.starts_with("-")) return std::unexpected(fmt("{} cannot start with '-'", label));
  BranchNameVerdict verdict = branch_name_verdict(name);
  switch (verdict.kind) {
    case BranchNameVerdict::Kind::accepted: return name;
    case BranchNameVerdict::Kind::unavailable:
      return std::unexpected(fmt("failed to validate {}: {}", label, verdict.detail));
    case BranchNameVerdict::Kind::rejected: break;
  }
  if (verdict.detail.empty()) return std::unexpected(fmt("{} is not a valid Git branch name", label));
  return std::unexpected(fmt("{} is not a valid Git branch name: {}", label, verdict.detail));
}

std::optional<std::string> unsafe_branch_name(std::string_view name, std::string_view label,
                                              const std::vector<std::string>& remotes) {
  bool unsafe = name == "@" || name.starts_with("refs/") || name.starts_with("origin/");
  for (const auto& remote : remotes) unsafe = unsafe || (!remote.empty() && name.starts_with(remote + "/"));
  for (size_t i = 0, len = 0; !unsafe && i < name.size(); i += len)
    unsafe = is_deceptive_character(decode_utf8_at(name, i, len));
  if (!unsafe) return std::nullopt;
  return fmt("{} {} is not a safe branch name", label, escaped_name(name));
}

std::expected<void, std::string> require_safe_branch_name(const std::filesystem::path& root, std::string_view name,
                                                          std::string_view label) {
  std::vector<std::string> remotes;
  if (name.find('/') != std::string_view::npos && !unsafe_branch_name(name, label, remotes)) {
    remotes = BV_TRY(git_remote_names(root));
  }
  if (auto fault = unsafe_branch_name(name, label, remotes)) return std::unexpected(std::move(*fault));
  return {};
}

std::expected<std::string, std::string> normalized_commit_message(std::string_view message) {
  std::string_view text = trim(message);
  if (text.empty()) return std::unexpected("commit message cannot be empty");
  if (has_control_character(text)) return std::unexpected("commit message cannot contain control characters");
  return truncate_chars(text, kMaxCommitMessageChars);
}

std::expected<std::vector<std::string>, std::string> normalize_git_file_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> accepted;
  for (const auto& raw : paths) {
    std::string_view given = trim(raw);
    // A path over the length limit is refused: cutting it short would name another file.
    std::string_view bare = given;
    while (bare.starts_with("./")) bare.remove_prefix(2);
    auto clean = sanitize_relative_path(given);
    if (!clean || char_count(bare) > kMaxPathChars) return std::unexpected(fmt("Git file path {} is not safe", echoed(given)));
    BV_TRY(validate_workspace_relative_path(*clean));
    bool seen = false;
    for (const auto& p : accepted) seen = seen || p == *clean;
    if (!seen) accepted.push_back(std::move(*clean));
  }
  if (accepted.empty()) return std::unexpected("Git commit action requires at least one changed file path");
  return accepted;
}

std::expected<GitOperationInvocation, std::string> normalized_git_operation(const GitOperationInvocation& operation) {
  GitOperationInvocation out;
  out.kind = operation.kind;

  auto target = BV_TRY(normalized_git_branch_name(operation.target_branch, "target branch"));
  out.target_branch = target;

  bool branch_step = operation.kind == GitOperationKind::createBranch || operation.kind == GitOperationKind::switchBranch;
  if (branch_step || !trim(operation.base_branch).empty()) {
    auto base = BV_TRY(normalized_git_branch_name(operation.base_branch, "base branch"));
    out.base_branch = base;
  } else {
    out.base_branch = out.target_branch;
  }

  auto repository = BV_TRY(normalized_github_repository(operation.expected_repository));
  out.expected_repository = repository;

  if (operation.kind == GitOperationKind::commit) {
    if (!operation.commit_message) return std::unexpected("commit message is required for Git commit actions");
    auto message = BV_TRY(normalized_commit_message(*operation.commit_message));
    out.commit_message = message;
    auto paths = BV_TRY(normalize_git_file_paths(operation.file_paths));
    out.file_paths = std::move(paths);
  }
  return out;
}

}  // namespace bv
