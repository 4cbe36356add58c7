#include "automation/invocation_rules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/codec.hpp"
#include "core/text.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

struct RuleCase {
  std::string executable;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
  std::string expected;  // empty: valid
};

std::string outcome(const CommandInvocation& inv) {
  auto r = validate_command_invocation(inv);
  return r ? "" : r.error().message();
}

TEST(CommandInvocationRules, FirstFailingRuleIsReported) {
  const std::string unsafe = "command executable is not safe for structured execution: ";
  const std::string shell = "shell executable is blocked by default: ";
  const std::string control = "command argument contains unsupported control characters: ";
  const std::string relative = "command working directory must stay workspace-relative: ";
  const std::vector<RuleCase> cases = {
      {"npm", {"run", "build"}, std::nullopt, ""},
      // rule 1: empty after trimming Unicode white space
      {"", {}, std::nullopt, "command executable cannot be empty"},
      {"   ", {}, std::nullopt, "command executable cannot be empty"},
      {"\u2003\t", {}, std::nullopt, "command executable cannot be empty"},
      {"", {"a\nb"}, std::string("/tmp"), "command executable cannot be empty"},
      // rule 2: bare names only, no white space, separators or metacharacters
      {" npm", {}, std::nullopt, unsafe + " npm"},
      {"npm\u00a0", {}, std::nullopt, unsafe + "npm\u00a0"},
      {"np m", {}, std::nullopt, unsafe + "np m"},
      {"np\u3000m", {}, std::nullopt, unsafe + "np\u3000m"},
      {"./gradlew", {}, std::nullopt, unsafe + "./gradlew"},
      {"/usr/bin/git", {}, std::nullopt, unsafe + "/usr/bin/git"},
      {"tools\\run", {}, std::nullopt, unsafe + "tools\\run"},
      {"/bin/sh", {}, std::nullopt, unsafe + "/bin/sh"},
      {"git;ls", {}, std::nullopt, unsafe + "git;ls"},
      {"a$b", {}, std::nullopt, unsafe + "a$b"},
      {"a&b", {}, std::nullopt, unsafe + "a&b"},
      {"a<b", {}, std::nullopt, unsafe + "a<b"},
      {"a>b", {}, std::nullopt, unsafe + "a>b"},
      {"a`b", {}, std::nullopt, unsafe + "a`b"},
      {"a|b", {}, std::nullopt, unsafe + "a|b"},
      {"make(1)*?!~#'\"{}", {}, std::nullopt, ""},
      // rule 3: whole names of the blocked shells, ASCII case folded, shown in their own case
      {"BASH", {}, std::nullopt, shell + "BASH"},
      {"sh", {}, std::nullopt, shell + "sh"},
      {"Cmd", {}, std::nullopt, shell + "Cmd"},
      {"zsh", {}, std::nullopt, shell + "zsh"},
      {"fish", {}, std::nullopt, shell + "fish"},
      {"pwsh", {}, std::nullopt, shell + "pwsh"},
      {"PowerShell", {}, std::nullopt, shell + "PowerShell"},
      {"bash5", {}, std::nullopt, ""},
      {"dash", {}, std::nullopt, shell + "dash"},
      {"shx", {}, std::nullopt, ""},
      {"BASH", {"a\tb"}, std::nullopt, shell + "BASH"},
      // rule 4: control characters are code points, not bytes
      {"npm", {"$(id)", "a | b", "", "quote \" ; & < >"}, std::nullopt, ""},
      {"npm", {"ok", "line\nfeed", "tab\t"}, std::nullopt, control + "line\nfeed"},
      {"npm", {"tab\t"}, std::nullopt, control + "tab\t"},
      {"npm", {std::string("nul\0x", 5)}, std::nullopt, control + std::string("nul\0x", 5)},
      {"npm", {"del\x7f"}, std::nullopt, control + "del\x7f"},
      {"npm", {"next\u0085line"}, std::nullopt, control + "next\u0085line"},
      {"npm", {"csi\u009b"}, std::nullopt, control + "csi\u009b"},
      {"npm", {"nbsp\u00a0caf\u00e9 \u00c2\u0080x"}, std::nullopt, control + "nbsp\u00a0caf\u00e9 \u00c2\u0080x"},
      {"npm", {"nbsp\u00a0caf\u00e9\u00a1\u0100\u20ac\U0001F600"}, std::nullopt, ""},
      {"npm", {"a\nb"}, std::string("/tmp"), control + "a\nb"},
      // rule 5: a workspace-relative working directory
      {"npm", {}, std::string("packages/web"), ""},
      {"npm", {}, std::string("./apps/api"), ""},
      {"npm", {}, std::string("."), ""},
      {"npm", {}, std::string("a/./b"), ""},
      {"npm", {}, std::string("a//b/"), ""},
      {"npm", {}, std::string("a..b/..c"), ""},
      {"npm", {}, std::string(""), relative},
      {"npm", {}, std::string("  "), relative + "  "},
      {"npm", {}, std::string(" packages"), relative + " packages"},
      {"npm", {}, std::string("packages\t"), relative + "packages\t"},
      {"npm", {}, std::string("pack\u0085ages"), relative + "pack\u0085ages"},
      {"npm", {}, std::string("/tmp"), relative + "/tmp"},
      {"npm", {}, std::string("../shared"), relative + "../shared"},
      {"npm", {}, std::string("a/../b"), relative + "a/../b"},
      {"npm", {}, std::string("a/.."), relative + "a/.."},
  };
  for (const auto& c : cases) {
    CommandInvocation inv{c.executable, c.args, c.working_dir};
    EXPECT_EQ(outcome(inv), c.expected) << "executable [" << c.executable << "]";
    auto built = command_invocation_from_owned(c.executable, c.args, c.working_dir);
    EXPECT_EQ(built.has_value(), c.expected.empty());
    if (built) {
      EXPECT_EQ(*built, inv);
    }
  }
}

TEST(CommandInvocationRules, ShellMetacharactersAreExactlySeven) {
  std::string found;
  for (int c = 0x20; c < 0x7f; ++c)
    if (contains_shell_metacharacter(std::string(1, static_cast<char>(c)))) found += static_cast<char>(c);
  EXPECT_EQ(found, "$&;<>`|");
}

TEST(CommandInvocationRules, BorrowedConstructorCopiesAndValidates) {
  auto inv = command_invocation("cargo", {"test", "--all"}, "crates/core");
  ASSERT_TRUE(inv);
  EXPECT_EQ(*inv, (CommandInvocation{"cargo", {"test", "--all"}, std::string("crates/core")}));
  EXPECT_FALSE(command_invocation("sh", {"-c", "x"}));
  EXPECT_FALSE(command_invocation("npm", {"x"}, "../up"));
}

TEST(CommandInvocationJson, KeyOrderNullDirAndArrayForm) {
  CommandInvocation inv{"npm", {"run", "build"}, std::nullopt};
  EXPECT_EQ(write_compact(inv), R"({"executable":"npm","args":["run","build"],"workingDir":null})");
  EXPECT_EQ(read_text<CommandInvocation>(R"({"args":["run","build"],"executable":"npm","extra":1})").value(), inv);
  EXPECT_EQ(read_text<CommandInvocation>(R"(["make",["test"],null])").value(),
            (CommandInvocation{"make", {"test"}, std::nullopt}));
  EXPECT_EQ(read_text<CommandInvocation>(R"(["make",["test"],"sub"])").value(),
            (CommandInvocation{"make", {"test"}, std::string("sub")}));
  EXPECT_EQ(read_text<CommandInvocation>(R"(["make",["test"]])").error(),
            "invalid length 2, expected struct CommandInvocation with 3 elements at line 1 column 1");
  EXPECT_EQ(read_text<CommandInvocation>(R"(["make",["test"],null,1])").error(),
            "invalid length 4, expected fewer elements in array at line 1 column 1");
  EXPECT_EQ(read_text<CommandInvocation>(R"({"executable":"npm"})").error(), "missing field `args` at line 1 column 20");
  EXPECT_EQ(read_text<CommandInvocation>(R"({"executable":"a","executable":"b","args":[]})").error(),
            "duplicate field `executable` at line 1 column 32");
}

TEST(AutomationErrorText, EveryVariantHasItsMessage) {
  const std::vector<std::pair<AutomationError, std::string>> cases = {
      {AutomationError::workspace_not_found("/x"), "workspace path does not exist: /x"},
      {AutomationError::workspace_not_directory("/x"), "workspace path is not a directory: /x"},
      {AutomationError::workspace_scan("walk"), "failed to scan workspace: walk"},
      {AutomationError::workspace_read("io"), "failed to read workspace: io"},
      {AutomationError::command_start("npm", "io"), "failed to start command `npm`: io"},
      {AutomationError::empty_executable(), "command executable cannot be empty"},
      {AutomationError::unsafe_executable("a b"), "command executable is not safe for structured execution: a b"},
      {AutomationError::blocked_shell("SH"), "shell executable is blocked by default: SH"},
      {AutomationError::control_characters("a\tb"), "command argument contains unsupported control characters: a\tb"},
      {AutomationError::working_dir_not_relative("/t"), "command working directory must stay workspace-relative: /t"},
      {AutomationError::working_dir_outside_workspace("/w/l"), "command working directory is outside the workspace: /w/l"},
      {AutomationError::argument_too_long(131072),
       "command argument of 131072 bytes is over the system's limit of 131071 bytes for one argument"},
      {AutomationError::command_line_too_long(3000000, 2097152),
       "command line of 3000000 bytes with its environment is over the system's limit of 2097152 bytes for a "
       "program's arguments and environment"},
      {AutomationError::output_capture(), "failed to capture command output"},
      {AutomationError::output_reader_join(), "failed to join command output reader"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// One argument fits with its NUL in 131072 bytes; every argument and environment entry, each with
// its NUL and its pointer, the executable first, fits in the budget.
TEST(CommandArgumentSpace, EachArgumentAndTheWholeLineMustFit) {
  const std::size_t entry = 1 + sizeof(char*);  // an entry's NUL and pointer
  struct Case {
    std::string name;
    std::vector<std::size_t> args;  // argument sizes
    ArgumentSpace space;
    std::string expected;  // empty: fits
  };
  const std::string one = "command argument of ";
  const std::string limit = " bytes is over the system's limit of 131071 bytes for one argument";
  auto whole = [](std::size_t bytes, std::size_t budget) {
    return "command line of " + std::to_string(bytes) + " bytes with its environment is over the system's limit of " +
           std::to_string(budget) + " bytes for a program's arguments and environment";
  };
  const std::size_t big = 1u << 30;
  const std::vector<Case> cases{
      {"largest argument", {131071}, {big, 0}, ""},
      {"one byte more", {131072}, {big, 0}, one + "131072" + limit},
      {"the first too long", {1, 10'000'000, 200'000}, {big, 0}, one + "10000000" + limit},
      {"an argument too long before the whole", {131072}, {10, 0}, one + "131072" + limit},
      {"exactly the budget", {10, 20}, {3 + 10 + 20 + 3 * entry + 100, 100}, ""},
      {"one byte over", {10, 20}, {3 + 10 + 20 + 3 * entry + 99, 100}, whole(3 + 10 + 20 + 3 * entry + 100, 3 + 10 + 20 + 3 * entry + 99)},
      {"the environment alone", {}, {1000, 1001}, whole(1001 + 3 + entry, 1000)},
  };
  for (const Case& c : cases) {
    CommandInvocation inv{"npm", {}, std::nullopt};
    for (std::size_t size : c.args) inv.args.push_back(std::string(size, 'a'));
    auto r = check_argument_space(inv, c.space);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.expected) << c.name;
  }
  // This process's budget is the system's, and its environment takes at least its own entries.
  const ArgumentSpace here = this_process_argument_space();
  EXPECT_EQ(here.budget, std::min<std::size_t>(static_cast<std::size_t>(::sysconf(_SC_ARG_MAX)), 6u << 20));
  std::size_t environment = 0;
  for (char** e = environ; *e != nullptr; ++e) environment += std::string_view(*e).size() + entry;
  EXPECT_EQ(here.environment_bytes, environment);
  EXPECT_EQ(outcome(CommandInvocation{"npm", {std::string(131072, 'a')}, std::nullopt}), one + "131072" + limit);
}

// A temporary folder tree for the path tests.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "bv-invocation-XXXXXX").string();
    base_ = fs::path(::mkdtemp(pattern.data()));
    base_ = fs::canonical(base_);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  const fs::path& base() const { return base_; }

 private:
  fs::path base_;
};

std::string resolve(const fs::path& root, std::optional<std::string> dir) {
  auto r = resolve_command_working_dir(root, CommandInvocation{"npm", {}, std::move(dir)});
  return r ? r->string() : r.error().message();
}

TEST(CommandWorkingDir, ResolvesInsideAndRefusesLinksLeadingOut) {
  Tree t;
  const fs::path root = t.base() / "ws";
  fs::create_directories(root / "packages" / "web");
  fs::create_directories(t.base() / "outside");
  fs::create_directories(t.base() / "ws2");
  fs::create_directory_symlink(t.base() / "outside", root / "escape");
  fs::create_directory_symlink(t.base() / "ws2", root / "sibling");
  fs::create_directory_symlink(root / "packages", root / "pk");
  fs::create_directory_symlink("/", root / "slash");

  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, root.string()},
      {".", root.string()},
      {"./packages/web", (root / "packages" / "web").string()},
      {"packages//web/", (root / "packages" / "web").string()},
      {"pk/web", (root / "packages" / "web").string()},
      {"missing", "failed to read workspace: No such file or directory (os error 2)"},
      {std::string("packages\0/../..", 15), "failed to read workspace: Invalid argument (os error 22)"},
      {"escape", "command working directory is outside the workspace: " + (root / "escape").string()},
      {"./escape", "command working directory is outside the workspace: " + (root / "./escape").string()},
      {"sibling", "command working directory is outside the workspace: " + (root / "sibling").string()},
      {"slash", "command working directory is outside the workspace: " + (root / "slash").string()},
  };
  for (const auto& [dir, expected] : cases) EXPECT_EQ(resolve(root, dir), expected) << dir.value_or("(none)");

  // A root reached through a link still contains its own folders.
  fs::create_directory_symlink(root, t.base() / "ws-link");
  EXPECT_EQ(resolve(t.base() / "ws-link", "pk/web"), (root / "packages" / "web").string());
  EXPECT_EQ(resolve(t.base() / "ws-link", "escape"),
            "command working directory is outside the workspace: " + (t.base() / "ws-link" / "escape").string());
}

TEST(CanonicalWorkspacePath, ChecksExistenceAndKindThenResolves) {
  Tree t;
  fs::create_directories(t.base() / "real" / "sub");
  std::ofstream(t.base() / "file.txt") << "x";
  fs::create_directory_symlink(t.base() / "real", t.base() / "link");

  EXPECT_EQ(canonical_workspace_path(t.base() / "link" / "sub" / ".." / ".").value(), t.base() / "real");
  EXPECT_EQ(canonical_workspace_path((t.base() / "real").string() + "/").value(), t.base() / "real");
  EXPECT_EQ(canonical_workspace_path(t.base() / "nope").error().message(),
            "workspace path does not exist: " + (t.base() / "nope").string());
  EXPECT_EQ(canonical_workspace_path("").error().message(), "workspace path does not exist: ");
  const std::string cut = (t.base() / "real").string() + std::string("\0/nope", 6);
  EXPECT_EQ(canonical_workspace_path(cut).error().message(), "workspace path does not exist: " + cut);
  EXPECT_EQ(canonical_workspace_path(t.base() / "file.txt").error().message(),
            "workspace path is not a directory: " + (t.base() / "file.txt").string());

  auto cwd = fs::current_path();
  fs::current_path(t.base());
  auto relative = canonical_workspace_path("link");
  fs::current_path(cwd);
  EXPECT_EQ(relative.value(), t.base() / "real");
}

}  // namespace
}  // namespace bv
