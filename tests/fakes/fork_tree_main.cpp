// The stand-in for a command whose program starts another (an `npm test` that starts node):
//
//   brimvale-fork-tree REPORT GATE
//
// reads its standard input to the end, forks once, writes "PID CHILD_PID\n" (its own process id
// and its child's) to REPORT in one write (a FIFO the test reads, or a file, appended to), and then
// both processes wait at GATE, a FIFO, reading it to its end. Both end with status 0 once the gate
// opens; until then only a signal ends them. (An input that its starter closes late holds the
// report back until then.)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

void wait_at(const char* gate) {
  const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char input[256];
  while (::read(STDIN_FILENO, input, sizeof input) > 0) {
  }
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    wait_at(argv[2]);
    return 0;
  }
  const std::string line = std::to_string(::getpid()) + " " + std::to_string(child) + "\n";
  const int report = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (report < 0 || ::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  ::close(report);
  wait_at(argv[2]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
