#include "tests/orbalin/pkg/server/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace orbalin::pkg::server::testing {
namespace {

std::vector<std::string> Command(const std::string& profile, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZERRAN_CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
                                   "--no-default-browser-check", "--disable-extensions", "--disable-sync",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--user-data-dir=" + profile};
  // As root chromium runs only without its sandbox; --test-type hides the warning bar about it.
  if (::geteuid() == 0) {
    argv.push_back("--no-sandbox");
    argv.push_back("--test-type");
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Starts the command in a process group of its own with standard output into `out_fd`.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd) {
  std::vector<char*> c_args;
  for (const auto& a : argv) c_args.push_back(const_cast<char*>(a.c_str()));
  c_args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(out_fd >= 0 ? out_fd : devnull, 1);
    ::dup2(devnull, 2);
    ::execv(c_args[0], c_args.data());
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);  // also from here, so the group exists before we may signal it
  return pid;
}

// Ends the group, collects the leader and waits (bounded) until the rest of the group is gone,
// so that nothing writes into the profile while it is removed.
void EndGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int i = 0; i < 500 && ::kill(-pid, 0) == 0; ++i) ::usleep(10'000);
}

}  // namespace

BrowserRun RunHeadless(const std::vector<std::string>& args, int timeout_seconds) {
  TempDir profile;
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = Spawn(Command(profile.path(), args), out[1]);
  ::close(out[1]);
  BrowserRun run;
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      run.finished = true;  // output closed: the browser is done
      break;
    }
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (run.finished && ::waitpid(pid, &status, 0) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EndGroup(pid);  // helpers that outlived it
  } else {
    run.finished = false;
    EndGroup(pid);
  }
  return run;
}

OpenBrowser::OpenBrowser(const std::string& url) {
  pid_ = Spawn(Command(profile_.path(), {"--remote-debugging-port=0", url}), -1);
}

OpenBrowser::~OpenBrowser() {
  if (pid_ > 0) EndGroup(pid_);
}

}  // namespace orbalin::pkg::server::testing
