// The program as ./run.sh and a person start it: it writes the desktop settings that point at it,
// a client signs in with those settings, and it ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orbalin/pkg/api/login.h"
#include "support/engine.h"

namespace orbalin::tools::dev_service {
namespace {

// The program with its standard output on a pipe; killed and reaped when dropped.
class Program {
 public:
  explicit Program(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, reading here reports end of file once the program has
    // exited, which lets ReadUntilLine stop early instead of waiting out its deadline.
    out_ = out[0];
  }
  ~Program() {
    // Terminate sets pid_ to -1 once it has reaped the process, so a number the system may have
    // reused is not signalled here.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // Reads standard output until a line starts with `prefix`; bounded by 20 s.
  std::string ReadUntilLine(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Searches everything received so far on each pass, so a line split over two reads is found
      // once its newline arrives. A second call with the same prefix returns the same first match.
      for (std::size_t start = 0, end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
        if (text_.compare(start, prefix.size(), prefix) == 0) return text_.substr(start, end - start);
      }
      pollfd p{out_, POLLIN, 0};
      // The 200 ms limit brings a silent program back to the deadline check.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[1024];
      const auto n = ::read(out_, buf, sizeof buf);
      // End of file or a read error leads to the empty string, the same result as running out of
      // time.
      if (n <= 0) break;
      text_.append(buf, static_cast<std::size_t>(n));
    }
    return {};
  }
  // Sends SIGTERM and returns the exit status, -1 when it did not end within 20 s.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    // 200 tries 100 ms apart make up the 20 s. WNOHANG keeps waitpid from blocking past that
    // bound.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A process ended by a signal has no exit status and also gives -1, so a 0 proves that it
        // handled SIGTERM and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(100000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// A temporary directory of its own for one test, removed with its contents when dropped.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "dev-service-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(DevServiceProgram, WritesTheDesktopSettingsThatSignInWith) {
  // Declared before the program and so destroyed after it: the process is gone before its
  // directory is removed.
  Scratch dir;
  const auto settings_path = dir / "settings.json";
  // Port 0 lets the system choose free ports, so the client can find the endpoints only through
  // the settings file.
  Program program({ORBALIN_DEV_SERVICE, "--user", "demo:demo-pass", "--login-port", "0", "--api-port", "0",
                   "--vmess-port", "0", "--report-seconds", "30", "--settings-out", settings_path});
  // This line is the signal that the settings can be read; opening the file sooner would race with
  // the program writing it.
  ASSERT_EQ(program.ReadUntilLine("settings "), "settings " + settings_path);

  struct stat st {};
  ASSERT_EQ(::stat(settings_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the shared key";
  std::ifstream in(settings_path);
  std::stringstream text;
  text << in.rdbuf();
  // Without exceptions, bad JSON gives a discarded value that is not an object, and the next check
  // then prints the text.
  auto settings = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << text.str();
  EXPECT_EQ(settings["reportSeconds"], 30);
  auto key = pkg::utils::ParseAesKey(settings["serviceKey"].get<std::string>());
  ASSERT_TRUE(key);

  const pkg::api::Client client(pkg::api::ClientSettings{.key = *key,
                                                         .login_endpoint = settings["loginEndpoint"].get<std::string>(),
                                                         .base_url = settings["serviceBase"].get<std::string>()});
  auto user = pkg::api::Login(client, {.Username = "demo", .Password = "demo-pass"});
  ASSERT_TRUE(user) << user.error().text;
  EXPECT_EQ(user->Username, "demo");
  EXPECT_FALSE(pkg::api::UnAuthorized(*user).first);
  EXPECT_EQ(program.Terminate(), 0);
}

TEST(DevServiceProgram, RefusesToStartWithoutAccounts) {
  Scratch dir;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program opens it.
  std::ofstream(dir / "users.json") << R"({"users": [{"username": "a"}]})";
  // First no source of accounts at all, then a file whose user has no password; both must end with
  // status 1.
  EXPECT_EQ(::zerran::testing::RunCommand({ORBALIN_DEV_SERVICE, "--login-port", "0", "--api-port", "0"}).status, 1);
  EXPECT_EQ(::zerran::testing::RunCommand({ORBALIN_DEV_SERVICE, "--users", dir / "users.json"}).status, 1);
}

}  // namespace
}  // namespace orbalin::tools::dev_service
