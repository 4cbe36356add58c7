// The process plugin: the page ends the application or starts it again in place.

#include <climits>

#include "core/format.hpp"
#include "desktop/window/gtk_shell.hpp"

namespace bv {
namespace {

int exit_code_of(const json::Node& args) {
  const json::Node* c = args.find("code");
  if (!c) return 0;
  if (c->kind == json::Kind::UInt && c->uint_value <= INT_MAX) return static_cast<int>(c->uint_value);
  if (c->kind == json::Kind::Int && c->int_value >= INT_MIN && c->int_value <= INT_MAX) return static_cast<int>(c->int_value);
  return 0;
}

}  // namespace

ShellPlugin process_plugin() {
  return ShellPlugin{"process", [](GtkShell& shell, std::string_view command, const json::Node& args,
                                   Responder respond) {
                       if (command == "exit") {
                         respond(Answer{true, "null"});
                         shell.quit(exit_code_of(args));
                         return;
                       }
                       if (command == "restart") {
                         // Comes back only when the program could not be started again.
                         auto restarted = shell.restart();
                         respond(Answer{false, fmt("failed to restart: {}", restarted ? std::string("the program did not start again") : restarted.error())});
                         return;
                       }
                       respond(Answer{false, fmt("plugin:process|{} is not available in this build", command)});
                     }};
}

}  // namespace bv
