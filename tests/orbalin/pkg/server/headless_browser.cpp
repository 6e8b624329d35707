#include "tests/orbalin/pkg/server/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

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

// Ours, with TMPDIR inside the profile: what the browser leaves in its temporary folder when it is
// killed (the folder of its single-instance socket) goes with the profile.
std::vector<std::string> Environment(const std::string& profile) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + profile);
  return env;
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the command in a process group of its own with standard output into `out_fd`. Both
// lists are made before the fork: the child of a process with threads only calls what is safe.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd) {
  auto c_args = Pointers(argv);
  auto c_env = Pointers(env);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(out_fd >= 0 ? out_fd : devnull, 1);
    ::dup2(devnull, 2);
    ::execve(c_args[0], c_args.data(), c_env.data());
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
  pid_t pid = Spawn(Command(profile.path(), args), Environment(profile.path()), out[1]);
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
  pid_ = Spawn(Command(profile_.path(), {"--remote-debugging-port=0", url}), Environment(profile_.path()), -1);
}

OpenBrowser::~OpenBrowser() {
  if (pid_ > 0) EndGroup(pid_);
}

}  // namespace orbalin::pkg::server::testing
