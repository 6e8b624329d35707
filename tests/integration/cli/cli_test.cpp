// The command-line program as a user runs it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/engine.h"

namespace zerran::testing {
namespace {

const std::string kExample = std::string(ZERRAN_SOURCE_DIR) + "/examples/http-direct.json";

TEST(CliTest, VersionAndConfigurationCheck) {
  auto version = RunCommand({ZERRAN_CLI, "version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Zerran ", 0), 0u) << version.out;
  // Both spellings of the long option are accepted.
  for (const char* flag : {"-config", "--config", "-c"}) {
    auto r = RunCommand({ZERRAN_CLI, "test", flag, kExample});
    EXPECT_EQ(r.status, 0) << flag << ": " << r.out;
  }
  auto missing = RunCommand({ZERRAN_CLI, "test", "-config", "/nonexistent/config.json"});
  EXPECT_NE(missing.status, 0);
}

// A document that builds but names what the engine cannot make fails the check with the text
// that running it gives, instead of passing it.
TEST(CliTest, CheckCreatesTheEngine) {
  char path[] = "/tmp/zerran-cli-XXXXXX.json";
  const int fd = ::mkstemps(path, 5);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << R"({"outbounds": [{"protocol": "freedom"}],
    "routing": {"rules": [{"type": "field", "port": "80", "balancerTag": "missing"}]}})";
  const std::string expected = "main: failed to create server > app/router: balancer missing not found\n";
  for (const char* command : {"test", "run"}) {
    auto r = RunCommand({ZERRAN_CLI, command, "-c", path}, 20, Output::kStdoutAndStderr);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_TRUE(r.out.ends_with(expected)) << command << ": " << r.out;
    EXPECT_EQ(r.out.find("Configuration OK."), std::string::npos) << command;
  }
  ::unlink(path);
}

TEST(CliTest, RunServesTheExampleUntilTerminated) {
  // The example listens on fixed ports; skip rather than fail when something else holds them.
  if (FreeTcpPort() == 0) GTEST_SKIP();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(ZERRAN_CLI, ZERRAN_CLI, "run", "-config", kExample.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Servers servers;
  const auto origin = "http://127.0.0.1:" + std::to_string(servers.HttpOrigin()) + "/cli";
  CommandResult r;
  for (int i = 0; i < 50; ++i) {  // until the engine listens
    r = RunCommand({"curl", "-s", "--max-time", "5", "-x", "http://127.0.0.1:2081", origin});
    if (r.out == "hello from /cli") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(r.out, "hello from /cli");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
}  // namespace zerran::testing
