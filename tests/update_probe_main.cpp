// Runs the signed in-place update the way the application does, from the outside, so that tests
// can watch it, kill it, and run what it installed:
//
//   brimvale-update-probe ENDPOINT PUBKEY EXECUTABLE [--restart] [ARG...]
//
// checks ENDPOINT as version 0.1.1 would, downloads and installs the update over EXECUTABLE ("-":
// this program's own executable) against PUBKEY (base64 of a minisign public-key file), and with
// --restart starts the installed executable again with this program's arguments. Standard
// output gets one line per progress event ("Started 1234" or "Started -", "Progress 16384",
// "Finished") and then "installed VERSION", "no update" or "error: TEXT"; the exit status is 0,
// 3 and 1 respectively.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/version.hpp"
#include "desktop/updater/updater.hpp"

namespace {

void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bv::updater;
  if (argc < 4) {
    std::fprintf(stderr, "usage: brimvale-update-probe ENDPOINT PUBKEY EXECUTABLE [--restart] [ARG...]\n");
    return 2;
  }
  const std::filesystem::path executable = std::strcmp(argv[3], "-") == 0 ? installed_executable() : argv[3];
  const bool restart_after = argc > 4 && std::strcmp(argv[4], "--restart") == 0;
  const Settings settings{{argv[1]}, std::string(bv::kAppVersion), machine_arch()};

  auto found = check(settings, std::chrono::seconds(60));
  if (!found) {
    say("error: " + found.error());
    return 1;
  }
  if (!*found) {
    say("no update");
    return 3;
  }
  auto installed = download_and_install(**found, argv[2], executable, std::chrono::seconds(60), [](const DownloadEvent& e) {
    switch (e.kind) {
      case DownloadEvent::Kind::Started:
        say("Started " + (e.content_length ? std::to_string(*e.content_length) : std::string("-")));
        break;
      case DownloadEvent::Kind::Progress:
        say("Progress " + std::to_string(e.chunk_length));
        break;
      case DownloadEvent::Kind::Finished:
        say("Finished");
        break;
    }
  });
  if (!installed) {
    say("error: " + installed.error());
    return 1;
  }
  say("installed " + (*found)->version);
  if (restart_after) {
    auto restarted = restart(executable);
    say("error: restart failed: " + restarted.error());
    return 1;
  }
  return 0;
}
