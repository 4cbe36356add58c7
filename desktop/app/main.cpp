// The Brimvale desktop application.
#include "core/process_memory.hpp"
#include "desktop/app/run.hpp"

int main(int argc, char** argv) {
  bv::keep_freed_memory();
  bv::run(bv::startup_options_from_args(argc, argv));
}
