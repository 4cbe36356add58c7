// Starts the application with one start-up step made to fail, for the start-up failure tests:
//
//   brimvale-startup-fault thread|context|throw|stack
//     thread   the context thread cannot be created
//     context  building the application context fails
//     throw    building the application context ends abnormally
//     stack    building the application context fails, naming the stack size of its thread

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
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
  } else if (fault == "stack") {
    options.build_context = []() -> std::expected<bv::ApplicationContext, std::string> {
      pthread_attr_t attr;
      size_t size = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
      }
      return std::unexpected("stack of " + std::to_string(size) + " bytes");
    };
  } else {
    std::fprintf(stderr, "usage: brimvale-startup-fault thread|context|throw|stack\n");
    return 2;
  }
  bv::run(std::move(options));
}
