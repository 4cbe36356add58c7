// Preloaded (LD_PRELOAD) into the processes of the window tests, the web view's own among them:
// every host name a process looks up through getaddrinfo is appended, one a line, to the file
// that BRIMVALE_TEST_RESOLVER_LOG names. A name under ".invalid" is answered as unknown here,
// without asking the system's resolver; every other name is looked up as usual.

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void record(std::string_view name) {
  const char* path = std::getenv("BRIMVALE_TEST_RESOLVER_LOG");
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::string(name) + "\n";
  if (write(fd, line.data(), line.size()) < 0) {
    // Nothing to do: the log misses a line, and the test that reads it says what it found.
  }
  close(fd);
}

bool never_resolves(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name.ends_with(".invalid");
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  if (node != nullptr) {
    record(node);
    if (never_resolves(node)) return EAI_NONAME;
  }
  auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real == nullptr ? EAI_SYSTEM : real(node, service, hints, res);
}
