/*
 * Gives browser tests a private folder, processes they can recognise, and a virtual screen. An
 * environment registered before main points TMPDIR at the folder; children inherit that value, and
 * the final check finds leftovers by looking for it under /proc. The remaining helpers build
 * switches, pages and scripts, or poll a window until its document has loaded. The scoped objects
 * change the process-wide environment, so they should end in the reverse order of their creation.
 */
#include "support/browser/browser_env.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tavora/switches.h"

extern char** environ;

namespace tavora::testing {
namespace fs = std::filesystem;
namespace {

fs::path MakeRoot() {
  std::string pattern = (fs::temp_directory_path() / "tavora-tests-XXXXXX").string();
  // mkdtemp writes the final name over the X's in this same string, so the returned pattern is the
  // real path.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Points TMPDIR at the program's own folder before any test runs; at the end, checks that the
// browsers are gone with their profiles, then removes the folder.
class BrowserTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("TMPDIR", TestRoot().c_str(), 1); }
  void TearDown() override {
    auto left = ProcessesWithEnvironment("TMPDIR=" + TestRoot().string());
    // The streamed operands are evaluated only when the check fails, so left[0] is not read from
    // an empty list.
    EXPECT_TRUE(left.empty()) << left.size() << " processes started by the tests still run, the first is " << left[0];
    // Leftover processes are killed before the folder goes, as they could still write to it.
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    auto profiles = FoldersNamed(TestRoot(), "tavora");
    EXPECT_TRUE(profiles.empty()) << "a browser profile was left behind: " << profiles[0];
    std::error_code ec;
    fs::remove_all(TestRoot(), ec);
  }
};

// GoogleTest takes ownership of the environment and deletes it.
const auto* const environment_registered = ::testing::AddGlobalTestEnvironment(new BrowserTestEnvironment);

}  // namespace

const fs::path& TestRoot() {
  // Resolved once, on the first call. Later calls keep this path even though TMPDIR has since
  // changed and temp_directory_path would answer differently.
  static const fs::path root = MakeRoot();
  return root;
}

std::vector<std::string> HeadlessSwitches() {
  std::vector<std::string> switches = DisableAutomation();
  switches.push_back("--headless");
  switches.push_back("--remote-allow-origins=http://127.0.0.1");
  return switches;
}

std::string HtmlDataUrl(std::string_view html) {
  // The browser's app mode takes only a clean address: everything but letters and digits escaped.
  std::string url = "data:text/html;charset=utf-8,";
  constexpr char kHex[] = "0123456789ABCDEF";
  // The bytes must be unsigned: a negative char would give a negative index into kHex. For example
  // '<' is 0x3C, which gives digits 3 and 12 and so "%3C"; a UTF-8 letter becomes one escape per
  // byte.
  for (unsigned char c : html) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool WaitForDocument(UI& window, std::string_view prefix) {
  // 200 rounds with 50 ms pauses make about 10 seconds, plus the time the questions take.
  for (int i = 0; i < 200; ++i) {
    // A page still loading answers with an empty string, so the prefix must not be empty or it
    // would match at once. A failed Eval just costs a round.
    auto at = window.Eval("document.readyState == 'complete' ? location.href : ''").String();
    if (at && at->starts_with(prefix)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

fs::path WriteScript(std::string_view name, std::string_view body) {
  fs::path path = TestRoot() / name;
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

std::vector<pid_t> ProcessesWithEnvironment(std::string_view entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator("/proc", ec)) {
    const std::string name = item.path().filename().string();
    // Only numeric names are processes, and stoi would throw on the others.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream file(item.path() / "environ", std::ios::binary);
    std::string variable;
    // Entries end in NUL and are compared whole, so "TMPDIR=/tmp/x" does not match
    // "TMPDIR=/tmp/xy". An unreadable environ yields no entries and the process is passed over.
    while (std::getline(file, variable, '\0')) {
      if (variable == entry) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::vector<fs::path> FoldersNamed(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (item.is_directory() && item.path().filename().string().starts_with(prefix)) found.push_back(item.path());
  }
  return found;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Tells a variable that was set but empty from one that was not set, which the destructor must
    // remove.
    had_ = true;
    old_ = old;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

VirtualDisplay::VirtualDisplay(int width, int height) {
  int ready[2];
  // Close-on-exec keeps both pipe ends out of the server; it gets only the copy made as descriptor
  // 3, where -displayfd writes.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, ready[1], 3);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int code = ::posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(ready[1]);
  if (code != 0) {
    pid_ = -1;
    ::close(ready[0]);
    return;
  }
  // The server writes its display number once it accepts clients.
  std::string number;
  // Waits at most 100 times 200 ms, about 20 seconds. The number may come in pieces, so reading
  // goes on until the newline; end of file means the server closed its end.
  for (int rounds = 0; rounds < 100 && number.find('\n') == std::string::npos; ++rounds) {
    pollfd p{.fd = ready[0], .events = POLLIN};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[32];
    ssize_t n = ::read(ready[0], chunk, sizeof chunk);
    if (n <= 0) break;
    number.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  // Without a number display_ stays empty and Running() is false, but pid_ is kept so that the
  // destructor still stops the server.
  if (number.find('\n') == std::string::npos) return;
  // Drops the newline: "99\n" becomes ":99".
  number.pop_back();
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    had_display_ = true;
    old_display_ = old;
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (had_display_) {
    ::setenv("DISPLAY", old_display_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the server, and asks again when a signal interrupts the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tavora::testing
