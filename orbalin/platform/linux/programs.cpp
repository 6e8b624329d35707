/*
 * Starts child processes with posix_spawnp and turns their exit into a Result. Run and Output
 * start the child through Spawn and block in Wait; Output first drains a pipe joined to the
 * child's stdout. StartDetached returns once the child is started and leaves the waiting to a
 * thread, so a later non-zero exit is not reported.
 */
#include "orbalin/platform/linux/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orbalin::platform::linux_backend {
namespace {

// Spawns argv with stdout to `out_fd` when it is not -1; the child's pid or the system's text.
Result<pid_t> Spawn(const std::vector<std::string>& argv, int out_fd, int close_fd) {
  if (argv.empty()) return Fail("no program given");
  // posix_spawnp needs a null-terminated array of pointers; these point into argv's strings, which
  // must stay unchanged until the call returns.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd != -1) {
    // The copy made by dup2 stays open across the exec, while the pipe ends themselves are
    // close-on-exec from pipe2.
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, close_fd);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("exec: \"" + argv[0] + "\": " + std::strerror(rc));
  return pid;
}

Result<> Wait(pid_t pid) {
  int status = 0;
  // A handled signal can interrupt waitpid with EINTR; the child is not reaped yet, so the wait
  // starts again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Fail(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return Fail("exit status unknown");
}

}  // namespace

Result<> PosixPrograms::Run(const std::vector<std::string>& argv) {
  auto pid = Spawn(argv, -1, -1);
  if (!pid) return std::unexpected(pid.error());
  return Wait(*pid);
}

Result<std::string> PosixPrograms::Output(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  auto pid = Spawn(argv, fds[1], fds[0]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  std::string out;
  char buffer[4096];
  // The read reaches its end only once all write ends are closed, so the parent closes its own
  // first. Reading before Wait keeps a child with more output than the pipe holds from blocking
  // forever.
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  auto done = Wait(*pid);
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<> StartDetached(const std::vector<std::string>& argv) {
  auto pid = Spawn(argv, -1, -1);
  if (!pid) return std::unexpected(pid.error());
  std::thread([p = *pid] { (void)Wait(p); }).detach();
  return {};
}

}  // namespace orbalin::platform::linux_backend
