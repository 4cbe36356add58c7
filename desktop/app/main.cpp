// The Brimvale desktop application.
#include "desktop/app/run.hpp"

int main() { bv::run(); }
