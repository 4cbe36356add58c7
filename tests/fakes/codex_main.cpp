// A stand-in for the Codex command-line tool in tests, built as `brimvale-fake-codex`.
//
// Tests copy it to $HOME/.local/bin/codex. Every call reads its script afresh from
// $CODEX_HOME/fake-codex.json (missing keys take the defaults below) and appends one JSON line
// {"argv", "cwd", "stdin"} to $CODEX_HOME/fake-codex.log ("stdin" is null when it was not read).
//
// Script keys:
//   "version":     {"stdout", "stderr", "exit", "hang", "sleep", "gate"}   for `codex --version`
//   "loginStatus": {"stdout", "stderr", "exit", "hang", "sleep", "gate"}   for `codex login status`
//   "exec":        for `codex ... exec ... -`:
//       "readStdin"  true (default) reads the whole prompt first; false never reads it
//       "answer"     text written to the --output-last-message file; null writes no file
//       "answers"    [{"contains": TEXT, "answer": TEXT}]: the first whose TEXT is in the prompt
//                    chooses the answer instead (for runs told apart by their prompt)
//       "stdout", "stderr"  printed after the answer is written
//       "stdoutBytes" N     prints N bytes of "x" to standard output as well
//       "sleep"      seconds to wait before answering (a fraction allowed)
//       "gate"       a named pipe to read to its end before answering (a test opens it when
//                    the call may go on)
//       "hang"       true waits forever
//       "signal"     ends with this signal number; else "exit" (default 0)
// The `exec` arguments are checked; a difference ends the call with exit code 64 and a line on
// standard error that names it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::vector<std::string> g_args;  // the arguments after the program name

// JSON text of a value whose texts may hold invalid UTF-8 (replaced).
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

fs::path codex_home() {
  if (const char* h = std::getenv("CODEX_HOME"); h && *h) return h;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".codex";
}

json read_script() {
  std::ifstream in(codex_home() / "fake-codex.json", std::ios::binary);
  if (!in) return json::object();
  json value = json::parse(in, nullptr, false);
  return value.is_object() ? value : json::object();
}

json member(const json& object, const char* key, json fallback) {
  if (object.is_object() && object.contains(key) && !object[key].is_null()) return object[key];
  return fallback;
}

std::string text_of(const json& object, const char* key) {
  const json v = member(object, key, "");
  return v.is_string() ? v.get<std::string>() : dumped(v);
}

long long number_of(const json& object, const char* key, long long fallback) {
  const json v = member(object, key, fallback);
  if (v.is_number()) return v.get<long long>();
  if (v.is_string()) return std::atoll(v.get<std::string>().c_str());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return fallback;
}

bool flag_of(const json& object, const char* key, bool fallback) {
  const json v = member(object, key, fallback);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return fallback;
}

void log_call(const std::optional<std::string>& stdin_text) {
  std::error_code ec;
  json line = {{"argv", g_args}, {"cwd", fs::current_path(ec).string()}, {"stdin", nullptr}};
  if (stdin_text) line["stdin"] = *stdin_text;
  std::ofstream out(codex_home() / "fake-codex.log", std::ios::app | std::ios::binary);
  if (out) out << dumped(line) << "\n";
}

void write_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Waits as the step says before it answers: through its gate, then its sleep.
void pause_as_told(const json& step) {
  if (const json gate = member(step, "gate", ""); gate.is_string() && !gate.get<std::string>().empty()) {
    std::ifstream in(gate.get<std::string>(), std::ios::binary);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (const json sleep = member(step, "sleep", 0); sleep.is_number() && sleep.get<double>() > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(sleep.get<double>()));
}

[[noreturn]] void finish(const json& step) {
  if (flag_of(step, "hang", false))
    for (;;) ::pause();
  write_all(1, text_of(step, "stdout"));
  write_all(2, text_of(step, "stderr"));
  if (const long long sig = number_of(step, "signal", 0); sig != 0) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::kill(::getpid(), static_cast<int>(sig));
  }
  std::exit(static_cast<int>(number_of(step, "exit", 0)));
}

// Why the arguments of an `exec` call differ from the application's, or none.
std::optional<std::string> exec_problem(const std::vector<std::string>& argv) {
  if (argv.size() != 15)
    return "expected 15 arguments, got " + std::to_string(argv.size()) + ": " + dumped(argv);
  const std::map<std::size_t, std::string> fixed = {
      {1, "--ask-for-approval"}, {2, "never"}, {3, "exec"}, {4, "--cd"}, {6, "--sandbox"}, {7, "read-only"},
      {8, "--skip-git-repo-check"}, {9, "--ephemeral"}, {10, "--ignore-rules"}, {11, "--output-schema"},
      {13, "--output-last-message"}, {15, "-"}};
  for (const auto& [position, word] : fixed)
    if (argv[position - 1] != word)
      return "argument " + std::to_string(position) + " is " + dumped(argv[position - 1]) + ", expected " +
             dumped(word);
  for (std::size_t position : {5, 12, 14})
    if (!fs::path(argv[position - 1]).is_absolute())
      return "argument " + std::to_string(position) + " is not an absolute path: " + dumped(argv[position - 1]);
  std::error_code ec;
  if (!fs::is_regular_file(argv[11], ec)) return "the schema file " + dumped(argv[11]) + " does not exist";
  return std::nullopt;
}

[[noreturn]] void run_exec(const json& config) {
  const json step = member(config, "exec", json::object());
  const auto problem = exec_problem(g_args);
  std::optional<std::string> prompt;
  if (flag_of(step, "readStdin", true))
    prompt = std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  log_call(prompt);
  if (problem) {
    write_all(2, "fake codex: " + *problem + "\n");
    std::exit(64);
  }
  pause_as_told(step);
  json answer = member(step, "answer", nullptr);
  for (const auto& choice : member(step, "answers", json::array())) {
    if (prompt && prompt->find(text_of(choice, "contains")) != std::string::npos) {
      answer = member(choice, "answer", nullptr);
      break;
    }
  }
  if (answer.is_string()) {
    std::ofstream out(g_args[13], std::ios::binary | std::ios::trunc);
    out << answer.get<std::string>();
  }
  if (const long long bytes = number_of(step, "stdoutBytes", 0); bytes > 0)
    write_all(1, std::string(static_cast<std::size_t>(bytes), 'x'));
  finish(step);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  g_args.assign(argv + 1, argv + argc);
  const json config = read_script();
  if (g_args == std::vector<std::string>{"--version"}) {
    log_call(std::nullopt);
    const json step = member(config, "version", json{{"stdout", "codex-cli 0.46.0\n"}});
    pause_as_told(step);
    finish(step);
  }
  if (g_args == std::vector<std::string>{"login", "status"}) {
    log_call(std::nullopt);
    const json step = member(config, "loginStatus", json{{"stderr", "Not logged in\n"}, {"exit", 1}});
    pause_as_told(step);
    finish(step);
  }
  for (const auto& a : g_args)
    if (a == "exec") run_exec(config);
  log_call(std::nullopt);
  if (g_args == std::vector<std::string>{"login"}) return 0;
  write_all(2, "fake codex: unexpected arguments " + dumped(g_args) + "\n");
  return 64;
}
