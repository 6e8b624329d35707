/*
 * Finds the browser to start: an explicit choice from the environment comes first, then the first
 * usable path from an ordered candidate list. The list builders only put strings together from the
 * Environment they are given; the file system is consulted when LocateChromeIn tests the
 * candidates one by one.
 */
#include "tavora/locate.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace tavora {
namespace fs = std::filesystem;
namespace {

// The order is the preference within one PATH folder; an earlier folder beats a better name in a
// later one.
constexpr std::string_view kExecutableNames[] = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
    "chrome",   "microsoft-edge",   "microsoft-edge-stable",
};

constexpr std::string_view kStandardPaths[] = {
    "/usr/bin/chromium",
    "/usr/bin/chromium-browser",
    "/usr/bin/google-chrome",
    "/usr/bin/google-chrome-stable",
    "/opt/google/chrome/chrome",
    "/usr/bin/microsoft-edge",
    "/usr/bin/microsoft-edge-stable",
    "/opt/microsoft/msedge/msedge",
    "/snap/bin/chromium",
};

bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  // The error_code overloads keep an unreadable path from throwing; it counts as not found.
  // Execute permission is not checked here.
  return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

bool IsExecutableFile(const std::string& path) {
  std::error_code ec;
  // Directories can carry the execute bit too, so the file type is tested as well.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

#ifdef _WIN32
// The Windows rule: anything but "does not exist" selects the candidate, an access error too.
bool IsNotMissing(const std::string& path) {
  std::error_code ec;
  fs::status(path, ec);
  return ec != std::errc::no_such_file_or_directory;
}
#endif

}  // namespace

// A variable that is set but empty gives an empty string, not nullopt. The name is copied because
// getenv needs a terminating null, which a string_view does not promise.
std::optional<std::string> ProcessEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> WindowsCandidates(const Environment& env) {
  // An unset variable becomes "", so its candidates stay in the list and begin with "/Google" or
  // the like.
  auto value = [&](std::string_view name) { return env(name).value_or(""); };
  const std::string local = value("LocalAppData");
  const std::string program_files = value("ProgramFiles");
  const std::string program_files_x86 = value("ProgramFiles(x86)");
  return {
      local + "/Google/Chrome/Application/chrome.exe",
      program_files + "/Google/Chrome/Application/chrome.exe",
      program_files_x86 + "/Google/Chrome/Application/chrome.exe",
      local + "/Chromium/Application/chrome.exe",
      program_files + "/Chromium/Application/chrome.exe",
      program_files_x86 + "/Chromium/Application/chrome.exe",
      program_files_x86 + "/Microsoft/Edge/Application/msedge.exe",
      program_files + "/Microsoft/Edge/Application/msedge.exe",
  };
}

std::vector<std::string> UnixCandidates(const Environment& env) {
  std::vector<std::string> candidates;
  std::string path = env("PATH").value_or("");
  // For "/a::/b" start takes the values 0, 3 and 4, giving "/a", an empty entry that is skipped,
  // and "/b"; then it is 7, past the size of 6, and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    // An empty entry means the current folder, which is no place to look for a browser.
    if (!folder.empty()) {
      for (auto name : kExecutableNames) candidates.push_back((fs::path(folder) / name).string());
    }
    start = end + 1;
  }
  // Tried last, for installs that PATH does not reach. Two PATH folders give 14 candidates, plus
  // these 9.
  candidates.insert(candidates.end(), std::begin(kStandardPaths), std::end(kStandardPaths));
  return candidates;
}

std::string LocateChromeIn(const Environment& env) {
  // The chosen file only has to exist; if it does not, the search goes on without an error.
  if (auto chosen = env("TAVORACHROME"); chosen && IsExistingFile(*chosen)) return *chosen;
#ifdef _WIN32
  for (const auto& candidate : WindowsCandidates(env)) {
    if (IsNotMissing(candidate)) return candidate;
  }
#else
  for (const auto& candidate : UnixCandidates(env)) {
    if (IsExecutableFile(candidate)) return candidate;
  }
#endif
  return {};
}

std::string LocateChrome() { return LocateChromeIn(ProcessEnvironment); }

}  // namespace tavora
