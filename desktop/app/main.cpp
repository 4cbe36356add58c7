// The Brimvale desktop application.
#include "desktop/app/run.hpp"

int main(int argc, char** argv) { bv::run(bv::startup_options_from_args(argc, argv)); }
