// Starts the application with one start-up step made to fail, for the start-up failure tests:
//
//   brimvale-startup-fault thread|context|throw
//     thread   the context thread cannot be created
//     context  building the application context fails
//     throw    building the application context ends abnormally

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "desktop/app/run.hpp"

namespace {

int no_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc == 2 ? argv[1] : "";
  bv::StartupOptions options;
  if (fault == "thread") {
    options.create_thread = no_thread;
  } else if (fault == "context") {
    options.build_context = []() -> std::expected<bv::ApplicationContext, std::string> {
      return std::unexpected(std::string("invalid version 0.1"));
    };
  } else if (fault == "throw") {
    options.build_context = []() -> std::expected<bv::ApplicationContext, std::string> {
      throw std::bad_alloc();
    };
  } else {
    std::fprintf(stderr, "usage: brimvale-startup-fault thread|context|throw\n");
    return 2;
  }
  bv::run(std::move(options));
}
