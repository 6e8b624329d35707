/*
 * Starts the browser, finds its debugging address in its error output and makes sure it is ended
 * and reaped. Start spawns the child and hands the pipe ends to the object, whose waiter thread
 * reaps the pid and fires exited_. ReadDevToolsAddress reads the error pipe first and then passes
 * it to the drain thread, so the two never read at the same time. The destructor kills, joins both
 * threads and then closes the descriptors they use.
 */
#include "tavora/browser_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavora {
namespace {

constexpr std::string_view kDevToolsPrefix = "DevTools listening on ";

std::string SystemMessage(int code) { return std::strerror(code); }

// Setting -1 makes a second close harmless, which the destructor relies on after a failed address
// read has already closed the pipe.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A line of the browser's own output, shown in an error without its line end.
std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> DevToolsAddressIn(std::string_view line) {
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(kDevToolsPrefix)) return std::nullopt;
  line.remove_prefix(kDevToolsPrefix.size());
  if (!line.starts_with("ws://")) return std::nullopt;
  return std::string(line);
}

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::Start(const std::string& path,
                                                              const std::vector<std::string>& args,
                                                              const std::string& temp_dir) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Fail("failed to make a pipe for the browser: " + SystemMessage(errno));
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    // Saved first because the closes may overwrite errno.
    int code = errno;
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return Fail("failed to make a pipe for the browser: " + SystemMessage(code));
  }

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 2 loses close-on-exec and survives into the browser, while the original
  // pipe ends close there. The parent closes its own write end after the spawn; otherwise reading
  // would never see the pipe end.
  posix_spawn_file_actions_adddup2(&files, err_pipe[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a kill reaches the browser's helper processes as well; and the
  // default for a broken pipe, in case this program ignores it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 means the child's own pid becomes the group id, which is what lets Kill signal the
  // group as -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Owns the text that envp points into. The pointers are taken after the last push_back, since
  // growing the vector would move the strings. An inherited TMPDIR is dropped so that the new one
  // stands alone.
  std::vector<std::string> settings;
  std::vector<char*> envp;
  if (!temp_dir.empty()) {
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("TMPDIR=")) settings.emplace_back(*e);
    }
    settings.push_back("TMPDIR=" + temp_dir);
    for (auto& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  // Returns the error code itself instead of setting errno. An empty envp means no temp_dir was
  // given, and the child inherits the environment unchanged.
  int code = ::posix_spawn(&pid, path.c_str(), &files, &attributes, argv.data(), envp.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(err_pipe[1]);
  if (code != 0) {
    ::close(err_pipe[0]);
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
    return Fail("failed to start the browser \"" + path + "\": " + SystemMessage(code));
  }
  return std::unique_ptr<BrowserProcess>(new BrowserProcess(pid, err_pipe[0], stop_pipe[0], stop_pipe[1]));
}

BrowserProcess::BrowserProcess(pid_t pid, int stderr_fd, int stop_read_fd, int stop_write_fd)
    : pid_(pid), stderr_fd_(stderr_fd), stop_read_fd_(stop_read_fd), stop_write_fd_(stop_write_fd) {
  waiter_ = std::thread([this] { WaitForExit(); });
}

// The kill lets the waiter finish, so its join cannot hang on a running browser. The drain needs
// its own stop byte because helpers may keep the error pipe open.
BrowserProcess::~BrowserProcess() {
  Kill();
  waiter_.join();
  if (drain_.joinable()) {
    char stop = 1;
    while (::write(stop_write_fd_, &stop, 1) < 0 && errno == EINTR) {
    }
    drain_.join();
  }
  CloseStderr();
  CloseFd(stop_read_fd_);
  CloseFd(stop_write_fd_);
}

void BrowserProcess::WaitForExit() {
  // Waits without reaping first: until the pid is reaped under the lock, Kill may still signal
  // it without any risk of reaching a process that got the number since.
  siginfo_t info{};
  // WNOWAIT leaves the exited child as a zombie, so its number stays taken until waitpid below.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::scoped_lock hold(lock_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // Fired after the lock is released and the pid reaped, so whoever wakes finds Kill already a
  // no-op.
  exited_.Fire();
}

void BrowserProcess::Kill() {
  std::scoped_lock hold(lock_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

void BrowserProcess::CloseStderr() { CloseFd(stderr_fd_); }

// Collects chunks in pending and examines the complete lines in it. A chunk may hold several lines
// or end in the middle of one; the unfinished rest waits for the next read.
Result<std::string> BrowserProcess::ReadDevToolsAddress(std::chrono::milliseconds limit) {
  auto fail = [this](std::string message) -> Result<std::string> {
    CloseStderr();
    Kill();
    return Fail(std::move(message));
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string pending;
  std::string last_line;
  char chunk[4096];
  for (;;) {
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (auto address = DevToolsAddressIn(line)) {
        // Started on success alone; the failing paths close the pipe instead.
        drain_ = std::thread([this] { Drain(); });
        return *address;
      }
      last_line = Trimmed(std::move(line));
    }
    // Recomputed each round against a fixed deadline, so other output does not extend the limit.
    // With 5000 ms allowed and 4200 spent, poll gets 800; at zero or less it is skipped and counts
    // as a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = stderr_fd_, .events = POLLIN};
    int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail("failed to read the browser's output: " + SystemMessage(errno));
    if (polled == 0) {
      return fail("the browser printed no debugging address within " + std::to_string(limit.count()) + " ms");
    }
    ssize_t n = ::read(stderr_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("failed to read the browser's output: " + SystemMessage(errno));
    // The pipe has ended. An unfinished line is reported as the last words, in preference to the
    // last complete one.
    if (n == 0) {
      if (!pending.empty()) last_line = Trimmed(pending);
      std::string message = "the browser ended before it printed its debugging address";
      if (!last_line.empty()) message += " (its last words: " + last_line + ")";
      return fail(std::move(message));
    }
    pending.append(chunk, static_cast<std::size_t>(n));
  }
}

// Keeps emptying the pipe, since a full one would block the browser when it writes. It ends on the
// stop byte, on the pipe's end or on a read error.
void BrowserProcess::Drain() {
  char chunk[4096];
  for (;;) {
    pollfd ready[2] = {{.fd = stderr_fd_, .events = POLLIN}, {.fd = stop_read_fd_, .events = POLLIN}};
    int polled = ::poll(ready, 2, -1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0 || ready[1].revents != 0) return;
    ssize_t n = ::read(stderr_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace tavora
