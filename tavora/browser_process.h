#pragma once
// The browser as a child process: started in a process group of its own (so that killing it ends
// its helpers too), standard input from /dev/null, standard error on a pipe that first yields the
// debugging address and is then drained for the life of the process.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "tavora/errors.h"
#include "tavora/notice.h"

namespace tavora {

// The address in a line the browser prints on standard error, or nothing when the line is
// another one. The line includes its line feed.
std::optional<std::string> DevToolsAddressIn(std::string_view line);

class BrowserProcess {
 public:
  // `temp_dir`, when not empty, becomes the browser's TMPDIR, so that what it leaves there on a
  // kill goes with the folder.
  static Result<std::unique_ptr<BrowserProcess>> Start(const std::string& path, const std::vector<std::string>& args,
                                                       const std::string& temp_dir = {});
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  // Kills the browser if it still runs and waits for it.
  ~BrowserProcess();

  // Reads standard error until the "DevTools listening on" line and gives its address. Failing
  // (the pipe ends first, or nothing comes within `limit`), it closes the pipe and kills the
  // browser. Afterwards a thread of its own reads and discards the rest.
  Result<std::string> ReadDevToolsAddress(std::chrono::milliseconds limit);

  // Sends SIGKILL to the browser's process group unless the browser has exited.
  void Kill();
  void Wait() const { exited_.Wait(); }
  const Notice& Exited() const { return exited_; }
  pid_t Pid() const { return pid_; }

 private:
  BrowserProcess(pid_t pid, int stderr_fd, int stop_read_fd, int stop_write_fd);
  void WaitForExit();
  void Drain();
  void CloseStderr();

  pid_t pid_;
  int stderr_fd_;
  // Written to stop the drain, whose pipe stays open as long as any helper of the browser lives.
  int stop_read_fd_;
  int stop_write_fd_;
  std::mutex lock_;  // orders Kill against the reaping of the pid, so a reused pid is never hit
  bool reaped_ = false;
  Notice exited_;
  std::thread waiter_;
  std::thread drain_;
};

}  // namespace tavora
