/*
 * Keeps two pieces of process-wide state: the folder path, which InitConfigureDir writes and
 * ConfigureDir reads without a lock, and the run status, guarded by a reader-writer lock.
 * InitConfigureDir must therefore finish before other threads ask for the folder.
 */
#include "orbalin/config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace orbalin::config {
namespace {

std::string configure_dir = ".orbalin";
std::shared_mutex status_lock;
int status = kStopped;

}  // namespace

platform::Result<> MakeDirs(const std::string& path, unsigned mode) {
  // Cuts the path before each slash and at its end, so "/a/b" makes "/a", then "/a/b"; starting at
  // 1 skips the empty part before a leading slash.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return platform::Fail("mkdir " + part + ": " + std::strerror(errno));
    }
  }
  return {};
}

std::string InitConfigureDir(const platform::Result<std::string>& home) {
  configure_dir = home ? *home + "/.orbalin" : std::string(".orbalin");
  struct stat st{};
  if (::stat(configure_dir.c_str(), &st) != 0 && errno == ENOENT) (void)MakeDirs(configure_dir, 0755);
  return configure_dir;
}

const std::string& ConfigureDir() { return configure_dir; }

int GetStatus() {
  std::shared_lock lock(status_lock);
  return status;
}

void SetStatus(int value) {
  std::unique_lock lock(status_lock);
  status = value;
}

}  // namespace orbalin::config
