#pragma once
// Drives build/bin/brimvale-invoke from a test, exactly as the page would call commands. Every
// harness started here holds git's time limits and the wait for a state file's lock
// (BRIMVALE_INVOKE_HOLD_GIT_LIMITS=1 and BRIMVALE_INVOKE_HOLD_STATE_LOCKS=1, unless the test's
// environment or `env` says otherwise): a test that starts many harnesses at once never races the
// 30 s limit of a git query nor the 10 s bound of a state file's lock, however loaded the machine.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bv::test {

std::string invoke_binary();

struct InvokeResult {
  int exit_code = -1;
  std::string out;  // standard output without the final newline
};

// One call: `brimvale-invoke NAME ARGS`, in the current environment plus `env`.
InvokeResult invoke_once(std::string_view name, std::string_view args_json = "{}",
                         const std::map<std::string, std::string>& env = {});

// `brimvale-invoke --list`: every registered command, one JSON line each.
InvokeResult invoke_list();
// `brimvale-invoke --records`: every record of the product, one JSON line each.
InvokeResult invoke_records();

// One call as `invoke_once` makes it, run with its address space capped at `address_space_kib`
// (`ulimit -v`; 0 leaves it uncapped), also reporting the harness's peak resident memory.
struct BoundedInvokeResult {
  InvokeResult result;
  long max_rss_kib = 0;
};
BoundedInvokeResult invoke_once_bounded(std::string_view name, std::string_view args_json,
                                        std::size_t address_space_kib,
                                        const std::map<std::string, std::string>& env = {});

// `brimvale-invoke NAME ARGS` started in the current environment with its output thrown away,
// and not waited for (a failure to start throws).
pid_t spawn_invoke(std::string_view name, std::string_view args_json);
// Waits for a process this one started; its wait status.
int wait_for(pid_t pid);

// A long-lived `brimvale-invoke --lines` process.
class Invoker {
 public:
  explicit Invoker(const std::map<std::string, std::string>& env = {});
  ~Invoker();
  Invoker(const Invoker&) = delete;
  Invoker& operator=(const Invoker&) = delete;

  // Sends one call and returns its answer line parsed: {"ok": VALUE} or {"error": TEXT}.
  nlohmann::ordered_json call(std::string_view name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
  // Sends one raw line and returns the raw answer line.
  std::string raw(std::string_view line);

  // Starts a call tagged with `id` without waiting for it; the harness reads on.
  void start(std::string_view id, std::string_view name,
             const nlohmann::ordered_json& args = nlohmann::ordered_json::object());
  // The answer of the call started as `id`: {"id": ID, "ok": VALUE} or {"id": ID, "error": TEXT}.
  // Waits for it; tagged answers of other calls that arrive meanwhile are kept for their wait.
  nlohmann::ordered_json wait(std::string_view id);

  // The harness's process (the test's child until the object goes).
  pid_t pid() const { return pid_; }

  // Closes the harness's input, reads its output to the end and waits for it: its wait status.
  int finish();
  // Closes the harness's input and reads its output to the end, without waiting for the process.
  void read_to_end();

 private:
  void send(std::string_view line);
  // The next answer line; nullopt at the end of the output.
  std::optional<std::string> next_line();
  // The next answer line without a tag; tagged ones on the way are kept.
  std::string next_untagged();
  void keep_tagged(nlohmann::ordered_json answer);

  std::map<std::string, nlohmann::ordered_json, std::less<>> tagged_;
  pid_t pid_ = -1;
  FILE* in_ = nullptr;   // the harness's standard input
  FILE* out_ = nullptr;  // its standard output
};

}  // namespace bv::test
