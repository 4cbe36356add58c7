/*
 * Starts the harness binary as a child process and talks to it through pipes. One-shot calls pass
 * the command as arguments, read the output to its end and then reap the child. An Invoker keeps
 * one child alive and exchanges single lines of JSON with it. Answers with a string id may arrive
 * in any order and are parked in a map until wait asks for them, while untagged answers are
 * matched to calls only by their order. Nothing here locks, so an Invoker belongs to one thread at
 * a time.
 */
#include "tests/support/invoker.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace bv::test {

std::string invoke_binary() { return std::string(BRIMVALE_BINARY_DIR) + "/bin/brimvale-invoke"; }

namespace {

// Later sources win: defaults first, then the current environment, then `extra`. The map leaves
// one entry per name.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Only the first '=' splits, so A=b=c gives the name A and the value b=c.
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // No git run of a test's harness races git's time limit, and no change of a state file races
  // the bound on its lock's wait (a test may still pass its own values).
  all.try_emplace("BRIMVALE_INVOKE_HOLD_GIT_LIMITS", "1");
  // try_emplace keeps an inherited value: with this variable already set to 0 it stays 0, and
  // without it becomes 1.
  all.try_emplace("BRIMVALE_INVOKE_HOLD_STATE_LOCKS", "1");
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// A negative `in_fd` leaves the child with this process's standard input; standard error is
// inherited too. The program is not looked up on PATH, so argv[0] must be a path.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int in_fd,
            int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  // The duplicate on descriptor 1 loses the close-on-exec flag, so it survives while the pipe's
  // original descriptors close in the child.
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pointers in `envp` point into these strings, so `envs` must live until posix_spawn
  // returns.
  auto envs = merged_env(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start brimvale-invoke");
  return pid;
}

// Runs argv to its end, collecting its standard output and resource use.
BoundedInvokeResult run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out[2];
  // Close-on-exec keeps the pipe out of children started meanwhile; one holding the write end
  // would delay the end of output.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, env, -1, out[1]);
  // With this copy still open, the read loop below would never see the end of the output.
  close(out[1]);
  BoundedInvokeResult bounded;
  InvokeResult& r = bounded.result;
  char buf[4096];
  // Output is drained before the wait, because a child blocked on a full pipe would never exit.
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  bounded.max_rss_kib = usage.ru_maxrss;
  // A child killed by a signal has no exit code and is reported as -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return bounded;
}

}  // namespace

InvokeResult invoke_once(std::string_view name, std::string_view args_json,
                         const std::map<std::string, std::string>& env) {
  return run_to_end({invoke_binary(), std::string(name), std::string(args_json)}, env).result;
}

// The caller owns the child and should reap it with wait_for.
pid_t spawn_invoke(std::string_view name, std::string_view args_json) {
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_out < 0) throw std::runtime_error("cannot open /dev/null");
  try {
    const pid_t pid = spawn({invoke_binary(), std::string(name), std::string(args_json)}, {}, -1, null_out);
    ::close(null_out);
    return pid;
  } catch (...) {
    ::close(null_out);
    throw;
  }
}

// Returns the raw status, to be taken apart with WIFEXITED and WEXITSTATUS; a wait interrupted by
// a signal is repeated.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

InvokeResult invoke_list() { return run_to_end({invoke_binary(), "--list"}, {}).result; }
InvokeResult invoke_records() { return run_to_end({invoke_binary(), "--records"}, {}).result; }

// For a cap of 500000 the shell gets "sh" as $0 and 500000 as $1; shift drops the number, and "$@"
// is the binary, name and JSON, each still one argument. If ulimit fails, the harness is not
// started and the exit code is the shell's. Because exec keeps the process id, the wait sees the
// harness's own exit.
BoundedInvokeResult invoke_once_bounded(std::string_view name, std::string_view args_json,
                                        std::size_t address_space_kib,
                                        const std::map<std::string, std::string>& env) {
  if (address_space_kib == 0) return run_to_end({invoke_binary(), std::string(name), std::string(args_json)}, env);
  // The shell sets the limit and then becomes the harness, so the limit holds for it alone.
  return run_to_end({"/bin/sh", "-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh",
                     std::to_string(address_space_kib), invoke_binary(), std::string(name), std::string(args_json)},
                    env);
}

Invoker::Invoker(const std::map<std::string, std::string>& env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = spawn({invoke_binary(), "--lines"}, env, in[0], out[1]);
  // The child's ends are closed here so that next_line can see the end of output once the harness
  // is gone.
  close(in[0]);
  close(out[1]);
  in_ = fdopen(in[1], "w");
  out_ = fdopen(out[0], "r");
}

// Input closes first, giving the harness its end of input; closing the output as well keeps it
// from blocking on a full pipe during the wait.
Invoker::~Invoker() {
  if (in_) fclose(in_);
  if (out_) fclose(out_);
  int status;
  if (pid_ > 0) waitpid(pid_, &status, 0);
}

// Remaining answers are discarded, tagged ones included, and nothing may be sent afterwards.
// Clearing in_ keeps the destructor from closing it twice.
void Invoker::read_to_end() {
  if (in_) fclose(in_);
  in_ = nullptr;
  while (next_line()) {
  }
}

int Invoker::finish() {
  read_to_end();
  int status = -1;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  // Marks the child as reaped, so the destructor does not wait again and a second finish returns
  // -1.
  pid_ = -1;
  return status;
}

void Invoker::send(std::string_view line) {
  fwrite(line.data(), 1, line.size(), in_);
  fputc('\n', in_);
  // Without the flush the line could stay in the buffer while both sides wait for each other.
  fflush(in_);
}

std::optional<std::string> Invoker::next_line() {
  std::string answer;
  int c;
  while ((c = fgetc(out_)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
  // A last line without a newline still counts, and an empty line is an empty string, not the end.
  if (c == EOF && answer.empty()) return std::nullopt;
  return answer;
}

void Invoker::keep_tagged(nlohmann::ordered_json answer) {
  std::string id = answer["id"].get<std::string>();
  tagged_[id] = std::move(answer);
}

std::string Invoker::next_untagged() {
  while (auto line = next_line()) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
    // the line is returned as it came.
    auto parsed = nlohmann::ordered_json::parse(*line, nullptr, false);
    if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string()) {
      keep_tagged(std::move(parsed));
      continue;
    }
    return *line;
  }
  return "";
}

std::string Invoker::raw(std::string_view line) {
  send(line);
  return next_untagged();
}

void Invoker::start(std::string_view id, std::string_view name, const nlohmann::ordered_json& args) {
  nlohmann::ordered_json line{{"id", std::string(id)}, {"command", std::string(name)}, {"args", args}};
  // dump writes one line and escapes newlines inside strings, so a call cannot split in two.
  send(line.dump());
}

nlohmann::ordered_json Invoker::wait(std::string_view id) {
  for (;;) {
    // If b's answer arrives during wait("a"), it is parked, and wait("b") then returns it without
    // reading. Taking an answer erases it, so the id can be used again.
    if (auto it = tagged_.find(id); it != tagged_.end()) {
      auto answer = std::move(it->second);
      tagged_.erase(it);
      return answer;
    }
    auto line = next_line();
    if (!line) throw std::runtime_error("brimvale-invoke ended before answering " + std::string(id));
    auto parsed = nlohmann::ordered_json::parse(*line);
    if (!parsed.contains("id") || !parsed["id"].is_string())
      throw std::runtime_error("untagged answer while waiting for " + std::string(id) + ": " + *line);
    keep_tagged(std::move(parsed));
  }
}

// If the harness ends first, raw returns an empty string and the parse throws.
nlohmann::ordered_json Invoker::call(std::string_view name, const nlohmann::ordered_json& args) {
  nlohmann::ordered_json line{{"command", std::string(name)}, {"args", args}};
  auto answer = raw(line.dump());
  return nlohmann::ordered_json::parse(answer);
}

}  // namespace bv::test
