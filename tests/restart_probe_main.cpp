// Restarts itself through the window shell, as the process plugin's "restart" does, and reports
// on standard error how the program was started again:
//
//   brimvale-restart-probe ARG...   ->   "started again with: ARG|ARG|...", exit status 0
//
// A restart that does not happen reports why and exits with 1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/window/gtk_shell.hpp"

int main(int argc, char** argv) {
  if (std::getenv("BRIMVALE_RESTARTED")) {
    std::string line = "started again with: ";
    for (int i = 1; i < argc; ++i) {
      if (i > 1) line += '|';
      line += argv[i];
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
  }
  setenv("BRIMVALE_RESTARTED", "1", 1);
  bv::GtkShell shell;
  auto restarted = shell.restart();
  std::fprintf(stderr, "no restart: %s\n", restarted ? "the program came back" : restarted.error().c_str());
  return 1;
}
