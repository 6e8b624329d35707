// Credentials at rest on Linux: the data key lives in the keyring when an unlocked one answers on
// the session bus, and in a 0600 key file otherwise; what is sealed holds none of the plain text.
// Runs inside dbus-run-session (./test.sh), and starts its own gnome-keyring-daemon.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "orbalin/platform/linux/data_protection.h"

namespace orbalin::platform::linux_backend {
namespace {

const SecretSchema* KeyringSchema() {
  static const SecretSchema schema = {kKeyringSchema,
                                      SECRET_SCHEMA_NONE,
                                      {{kKeyringAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("orbalin-keyring-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    key_file = (dir / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".key")).string();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("orbalin-keyring-" + std::to_string(::getpid())));
  }

  static void RoundTrip(SealedProtection& p) {
    const std::string secret = R"({"username":"alice","password":"pa55-w0rd-secret"})";
    auto sealed = p.Protect(secret);
    ASSERT_TRUE(sealed) << sealed.error().text;
    EXPECT_NE((*sealed)[0], '{');
    EXPECT_EQ(sealed->find("pa55-w0rd-secret"), std::string::npos);
    EXPECT_EQ(p.Unprotect(*sealed).value(), secret);
    std::string tampered = *sealed;
    tampered.back() ^= 1;
    EXPECT_FALSE(p.Unprotect(tampered));
  }

  static bool HaveSessionBus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
  }

  std::filesystem::path dir;
  std::string key_file;
};

TEST_F(KeyringTest, WithoutASessionBusTheKeyFileIsUsed) {
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  SealedProtection p(key_file);
  RoundTrip(p);
  if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(p.Source(), KeySource::kFile);
  struct stat st{};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second user of the same file opens what the first sealed.
  SealedProtection again(key_file, false);
  auto sealed = p.Protect("x");
  EXPECT_EQ(again.Unprotect(*sealed).value(), "x");
}

TEST_F(KeyringTest, UnlockedKeyringHoldsTheKey) {
  if (!HaveSessionBus()) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  // A keyring daemon of this session, its login keyring unlocked with a password on its input.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ASSERT_EQ(::write(input[1], "orbalin-test", 12), 12);
  ::close(input[1]);
  int status = 0;
  ::waitpid(daemon, &status, 0);  // it forks its daemon and ends
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  SealedProtection p(key_file);
  RoundTrip(p);
  EXPECT_EQ(p.Source(), KeySource::kKeyring);
  EXPECT_FALSE(std::filesystem::exists(key_file));
  GError* error = nullptr;
  gchar* stored =
      secret_password_lookup_sync(KeyringSchema(), nullptr, &error, kKeyringAttribute, kKeyringPurpose, nullptr);
  ASSERT_EQ(error, nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored).size(), 64u);
  secret_password_free(stored);
  // Another process of this user (here: another instance) finds the same key.
  SealedProtection again(key_file + ".unused");
  auto sealed = p.Protect("y");
  EXPECT_EQ(again.Unprotect(*sealed).value(), "y");
  EXPECT_EQ(again.Source(), KeySource::kKeyring);
}

}  // namespace
}  // namespace orbalin::platform::linux_backend
