// The stand-in for a command whose program starts another (an `npm test` that starts node):
//
//   brimvale-fork-tree REPORT GATE [leave | hold TERMS]
//
// reads its standard input to the end, forks once, writes "PID CHILD_PID\n" (its own process id
// and its child's) to REPORT in one write (a FIFO the test reads, or a file, appended to), and then
// both processes wait at GATE, a FIFO, reading it to its end. Both end with status 0 once the gate
// opens; until then only a signal ends them. (An input that its starter closes late holds the
// report back until then.)
//
// With "leave", the program leaves its child behind, as a command that starts a server and exits
// does: the child puts the null device on its three standard streams (it holds none of its
// starter's pipes), and once it has, the program reports and exits with status 0 at once. The
// child stays in the program's process group, waiting at GATE.
//
// With "hold", both processes hold out against SIGTERM, as a program that takes its time to shut
// down does: each writes "term\n" to TERMS (a FIFO the test holds open for reading, or a file) on
// every SIGTERM and waits on, so that only SIGKILL (or the gate) ends them.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

const char* g_terms = nullptr;

void note_term(int) {
  const int saved = errno;
  const int fd = ::open(g_terms, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, "term\n", 5);
    ::close(fd);
  }
  errno = saved;
}

void hold_out_against_term(const char* terms) {
  g_terms = terms;
  struct sigaction action {};
  action.sa_handler = note_term;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

void wait_at(const char* gate) {
  int fd = -1;
  do {
    fd = ::open(gate, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

// The child left behind lets go of its starter's streams, then says so on `told`.
bool let_go_of_streams(int told) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  for (int stream = 0; stream <= 2; ++stream) {
    if (::dup2(null, stream) != stream) return false;
  }
  ::close(null);
  const char done = 1;
  const bool said = ::write(told, &done, 1) == 1;
  ::close(told);
  return said;
}

}  // namespace

int main(int argc, char** argv) {
  const bool leave = argc == 4 && std::string_view(argv[3]) == "leave";
  const bool hold = argc == 5 && std::string_view(argv[3]) == "hold";
  if (argc != 3 && !leave && !hold) return 2;
  if (hold) hold_out_against_term(argv[4]);
  char input[256];
  while (::read(STDIN_FILENO, input, sizeof input) > 0) {
  }
  int told[2] = {-1, -1};
  if (leave && ::pipe2(told, O_CLOEXEC) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (leave) {
      ::close(told[0]);
      if (!let_go_of_streams(told[1])) return 1;
    }
    wait_at(argv[2]);
    return 0;
  }
  if (leave) {
    ::close(told[1]);
    char done = 0;
    if (::read(told[0], &done, 1) != 1) return 1;
  }
  const std::string line = std::to_string(::getpid()) + " " + std::to_string(child) + "\n";
  const int report = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (report < 0 || ::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  ::close(report);
  if (leave) return 0;
  wait_at(argv[2]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
