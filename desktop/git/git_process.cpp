#include "desktop/git/git_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json.hpp"
#include "core/text.hpp"

extern char** environ;

namespace bv::git_detail {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("GIT_OPTIONAL_LOCKS=") || entry.starts_with("GIT_TERMINAL_PROMPT=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

}  // namespace

std::string decode(const std::string& bytes) { return json::lossy_utf8(bytes); }

std::expected<GitRun, GitRunError> run_git(const std::optional<std::filesystem::path>& root,
                                           std::vector<std::string> args, std::optional<std::string> stdin_data) {
  std::vector<std::string> argv_text{"git", "-c", "core.fsmonitor=false"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = child_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  auto start_error = [](int err) { return std::unexpected(GitRunError{false, os_error_text(err)}); };
  if (stdin_data && ::pipe2(in_pipe, O_CLOEXEC) != 0) return start_error(errno);
  Fd in_r{in_pipe[0]}, in_w{in_pipe[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return start_error(errno);
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return start_error(errno);
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_data) {
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  std::string cwd = root ? root->string() : std::string();
  if (root) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return start_error(rc);
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // Writes to a pipe whose reader has gone must not raise SIGPIPE in this process.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

  GitRun result;
  size_t written = 0;
  if (stdin_data) {
    ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
    if (stdin_data->empty()) in_w.reset();
  }
  int io_error = 0;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    if (in_w.fd >= 0) fds[n++] = {in_w.fd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      io_error = errno;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_w.fd) {
        ssize_t w = ::write(in_w.fd, stdin_data->data() + written, stdin_data->size() - written);
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          result.stdin_error = os_error_text(errno);
          in_w.reset();
        } else if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == stdin_data->size()) in_w.reset();
        }
        continue;
      }
      std::string& sink = fds[i].fd == out_r.fd ? result.stdout_bytes : result.stderr_bytes;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (fds[i].fd == out_r.fd ? out_r : err_r).reset();
      }
    }
  }
  in_w.reset();
  if (stdin_data && written < stdin_data->size()) result.stdin_write_failed = true;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      io_error = io_error ? io_error : errno;
      break;
    }
  }
  timespec zero{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (io_error) return std::unexpected(GitRunError{true, os_error_text(io_error)});
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace bv::git_detail
