// The application for the signed update road in the real window: the same program, except that
// its updater asks the release manifest address in BRIMVALE_TEST_UPDATER_ENDPOINT and trusts the
// minisign public key (the base64 of the key file) in BRIMVALE_TEST_UPDATER_PUBKEY, which the
// shipped program has compiled in. Like the shipped program it installs over its own executable
// and restarts into it, so a test starts a copy of it.

#include <cstdlib>
#include <utility>

#include "desktop/app/run.hpp"

int main(int argc, char** argv) {
  bv::StartupOptions options = bv::startup_options_from_args(argc, argv);
  options.build_context = [] {
    auto context = bv::build_application_context();
    const char* endpoint = std::getenv("BRIMVALE_TEST_UPDATER_ENDPOINT");
    const char* pubkey = std::getenv("BRIMVALE_TEST_UPDATER_PUBKEY");
    if (context && endpoint && pubkey) {
      context->config.updater.endpoints = {endpoint};
      context->config.updater.pubkey = pubkey;
    }
    return context;
  };
  bv::run(std::move(options));
}
