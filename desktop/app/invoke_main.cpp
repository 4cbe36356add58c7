// brimvale-invoke: calls any command exactly as the page would, for tests and for scripting.
//
//   brimvale-invoke NAME [ARGS_JSON]
//     Dispatches one call (ARGS_JSON defaults to {}) and prints the answer on standard output:
//     the compact JSON value and exit status 0, or the message as a JSON string and exit status 1.
//   brimvale-invoke --lines
//     Reads one call per line from standard input, {"command": NAME, "args": {...}}, and answers
//     each on one line, {"ok": VALUE} or {"error": TEXT}, in order, in one process, so in-memory
//     state lives across calls. Each answer is written and flushed before the next line is read.
//
// The window-bound services are headless (see desktop/app/headless_services.hpp).
// Exit status 2: the harness itself was called wrongly.

#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "core/codec.hpp"
#include "core/json.hpp"
#include "desktop/app/all_commands.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/app/headless_services.hpp"

namespace {

bv::Answer call(const bv::Dispatcher& dispatcher, std::string_view name, bv::json::Node args) {
  std::promise<bv::Answer> promise;
  auto future = promise.get_future();
  bool known = dispatcher.dispatch(name, bv::CallArgs{std::move(args), false},
                                   [&promise](bv::Answer a) { promise.set_value(std::move(a)); });
  if (!known) return bv::Answer{false, bv::command_not_found(name)};
  return future.get();
}

std::string json_string(const std::string& text) { return bv::dump_compact(bv::Json(text)); }

int run_lines(const bv::Dispatcher& dispatcher) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string out;
    auto parsed = bv::json::parse(line, bv::json::ParseMode::Value);
    const bv::json::Node* name = parsed ? parsed->find("command") : nullptr;
    if (!parsed || !parsed->is_object() || !name || name->kind != bv::json::Kind::String) {
      out = R"({"error":)" + json_string("invalid harness line: expected {\"command\": NAME, \"args\": {...}}") + "}";
    } else {
      const bv::json::Node* args = parsed->find("args");
      auto answer = call(dispatcher, name->text, args ? *args : bv::json::make_object({}));
      out = answer.ok ? R"({"ok":)" + answer.payload + "}" : R"({"error":)" + json_string(answer.payload) + "}";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  bv::CommandTable table;
  bv::register_all_commands(table);
  bv::AppState state;
  bv::HeadlessServices services;
  bv::Dispatcher dispatcher(table, state, services);

  if (argc == 2 && std::string_view(argv[1]) == "--lines") return run_lines(dispatcher);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: brimvale-invoke NAME [ARGS_JSON] | brimvale-invoke --lines\n");
    return 2;
  }
  auto args = bv::json::parse(argc == 3 ? argv[2] : "{}", bv::json::ParseMode::Value);
  if (!args) {
    std::fprintf(stderr, "brimvale-invoke: ARGS_JSON is not JSON: %s\n", args.error().c_str());
    return 2;
  }
  auto answer = call(dispatcher, argv[1], std::move(*args));
  std::string out = answer.ok ? answer.payload : json_string(answer.payload);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return answer.ok ? 0 : 1;
}
