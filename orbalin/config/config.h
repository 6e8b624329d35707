#pragma once
// The configuration folder and the run status.
#include <string>

#include "orbalin/platform/result.h"

namespace orbalin::config {

// Computes the folder once: the home folder joined with ".orbalin" (relative to the working
// folder when the home folder is unknown), and creates it with its parents, mode 0755, when it
// does not exist. Other errors of the check are ignored. Returns the folder.
std::string InitConfigureDir(const platform::Result<std::string>& home);
// The folder fixed by InitConfigureDir.
const std::string& ConfigureDir();

// Creates `path` and its missing parents with `mode`; an existing folder is fine.
platform::Result<> MakeDirs(const std::string& path, unsigned mode);

// The proxy's run status: 1 running (engine started and system proxy set), 2 stopped.
inline constexpr int kRunning = 1;
inline constexpr int kStopped = 2;

int GetStatus();
void SetStatus(int status);

}  // namespace orbalin::config
