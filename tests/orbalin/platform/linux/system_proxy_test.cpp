// The Linux system proxy against the real pieces: gsettings (key-file backend in a private
// configuration folder, read back by a separate gsettings program) and kioslaverc, both set where
// both exist, and cleared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orbalin/platform/linux/programs.h"
#include "orbalin/platform/linux/system_proxy.h"

namespace orbalin::platform::linux_backend {
namespace {

// A path that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works on real settings kept apart from the user's own: each test begins with an empty
// configuration folder, and what the proxy wrote is read back through a separate gsettings
// process.
class DesktopProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() / ("orbalin-proxy-" + std::to_string(::getpid()));
    // The folder name depends only on the process id, so tests run in one process share it;
    // without this removal, a leftover kioslaverc could make HasKde true in the GNOME-only test.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / ".config");
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    programs = std::make_shared<PosixPrograms>();
    // Gets the same folder that XDG_CONFIG_HOME names, so the proxy and the gsettings programs it
    // starts work in one place.
    proxy = std::make_unique<DesktopProxy>(programs, (home / ".config").string());
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  // Returns the value as gsettings prints it, without the line end: strings keep their single
  // quotes ('manual'), numbers are bare (2081). A failed call is recorded as a test failure and
  // yields "", and the test goes on.
  std::string Get(const std::string& schema, const std::string& key) {
    auto out = programs->Output({"gsettings", "get", schema, key});
    EXPECT_TRUE(out) << out.error().text;
    std::string text = out.value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::filesystem::path home;
  std::shared_ptr<PosixPrograms> programs;
  std::unique_ptr<DesktopProxy> proxy;
};

TEST_F(DesktopProxyTest, GnomeAloneIsSetAndCleared) {
  ASSERT_TRUE(proxy->HasGnome());
  ASSERT_FALSE(proxy->HasKde());
  ASSERT_TRUE(proxy->Set("127.0.0.1", 2081));
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "port"), "2081");
  EXPECT_EQ(Get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  EXPECT_EQ(Get("org.gnome.system.proxy.https", "port"), "2081");
  EXPECT_EQ(Get("org.gnome.system.proxy", "ignore-hosts"), kBypassGnome);
  EXPECT_FALSE(std::filesystem::exists(proxy->KioslavercPath()));  // no KDE here: not made
  ASSERT_TRUE(proxy->Clear());
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(DesktopProxyTest, BothWhereBothExistKeepingTheRestOfKioslaverc) {
  {
    // The inner block closes the stream, so the text is on disk before the proxy looks for the
    // file.
    std::ofstream rc(proxy->KioslavercPath());
    rc << "[Cache]\nMaxCacheSize=5120\n\n[Proxy Settings]\nProxyType=0\nReversedException=false\n";
  }
  ASSERT_TRUE(proxy->HasKde());
  ASSERT_TRUE(proxy->Set("127.0.0.1", 2081));
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'manual'");
  // ProxyType changes from 0 to 1 in its own place, the keys that were missing are added at the
  // end of the group, and the other lines stay as they were.
  EXPECT_EQ(Slurp(proxy->KioslavercPath()),
            "[Cache]\nMaxCacheSize=5120\n\n[Proxy Settings]\nProxyType=1\nReversedException=false\n"
            "httpProxy=http://127.0.0.1 2081\nhttpsProxy=http://127.0.0.1 2081\nNoProxyFor=localhost,127.0.0.0/8,::1\n");
  ASSERT_TRUE(proxy->Clear());
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'none'");
  // The line breaks around the key make this match a whole line, not part of a longer one.
  EXPECT_NE(Slurp(proxy->KioslavercPath()).find("\nProxyType=0\n"), std::string::npos);
  EXPECT_NE(Slurp(proxy->KioslavercPath()).find("[Cache]\nMaxCacheSize=5120\n"), std::string::npos);
}

TEST_F(DesktopProxyTest, KdeSessionWithoutAFileGetsOne) {
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  // No kioslaverc exists at this point, so the desktop variable alone has to make Set create one.
  ASSERT_TRUE(proxy->Set("127.0.0.1", 2081));
  ::unsetenv("XDG_CURRENT_DESKTOP");
  EXPECT_EQ(Slurp(proxy->KioslavercPath()),
            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 2081\nhttpsProxy=http://127.0.0.1 2081\n"
            "NoProxyFor=localhost,127.0.0.0/8,::1\n");
}

TEST_F(DesktopProxyTest, WhatTheUserHadIsSavedAndPutBackOnBothDesktops) {
  // An ASSERT inside the lambda leaves only the lambda; the test itself continues after a failed
  // set.
  auto set = [&](const char* schema, const char* key, const char* value) {
    ASSERT_TRUE(programs->Run({"gsettings", "set", schema, key, value}));
  };
  set("org.gnome.system.proxy.http", "host", "10.0.0.5");
  set("org.gnome.system.proxy.http", "port", "3128");
  set("org.gnome.system.proxy", "ignore-hosts", "['intranet.example']");
  set("org.gnome.system.proxy", "mode", "manual");
  const std::string before_rc = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://10.0.0.5 3128\n";
  {
    std::ofstream rc(proxy->KioslavercPath());
    rc << before_rc;
  }
  EXPECT_EQ(proxy->PointsAt("127.0.0.1", 2081).value(), false);
  auto saved = proxy->Save();
  ASSERT_TRUE(saved) << saved.error().text;
  ASSERT_TRUE(proxy->Set("127.0.0.1", 2081));
  EXPECT_EQ(proxy->PointsAt("127.0.0.1", 2081).value(), true);

  ASSERT_TRUE(proxy->Restore(*saved));
  EXPECT_EQ(proxy->PointsAt("127.0.0.1", 2081).value(), false);
  EXPECT_EQ(Get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "host"), "'10.0.0.5'");
  EXPECT_EQ(Get("org.gnome.system.proxy.http", "port"), "3128");
  EXPECT_EQ(Get("org.gnome.system.proxy", "ignore-hosts"), "['intranet.example']");
  // Compared whole: the httpsProxy and NoProxyFor lines that Set added must be gone again, not
  // merely emptied.
  EXPECT_EQ(Slurp(proxy->KioslavercPath()), before_rc);
  EXPECT_FALSE(proxy->Restore("not json"));
}

TEST(PosixPrograms, ArgumentsAreNotShellWords) {
  PosixPrograms programs;
  // printf repeats its format for each remaining argument, so three arguments give three "|"
  // endings. A shell would have run the $(...) and taken the ";" as a separator.
  EXPECT_EQ(programs.Output({"printf", "%s|", "a b", "$(echo no)", ";"}).value(), "a b|$(echo no)|;|");
  auto failed = programs.Run({"false"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "exit status 1");
  auto missing = programs.Run({"orbalin-no-such-program"});
  ASSERT_FALSE(missing);
  // A program that never started is reported with its name and the system's reason, unlike one
  // that ran and returned a nonzero status.
  EXPECT_EQ(missing.error().text, "exec: \"orbalin-no-such-program\": No such file or directory");
}

}  // namespace
}  // namespace orbalin::platform::linux_backend
