// Setting and clearing the system proxy with the stored flag and the user's earlier settings, on
// a real store, against a system proxy that keeps its state in memory (this isolates the
// switching rules; the real GNOME and KDE backends have their own tests).
#include "orbalin/pkg/sysproxy/sysproxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "orbalin/platform/linux/data_protection.h"

namespace orbalin::pkg::sysproxy {
namespace {

// A desktop's proxy setting: what Save gives is the whole state.
class MemoryProxy final : public platform::SystemProxy {
 public:
  // Either "none" or "manual host:port". Set and PointsAt build the same text, so a plain
  // comparison tells whose address is set.
  std::string state = "none";
  // When true, Save gives an empty string and PointsAt says yes whatever the state is, so the
  // caller learns nothing about the earlier settings.
  bool keeps_nothing = false;  // as the Windows registry backend
  // While this holds a text, Set, Clear and Restore return it as their error and leave the state
  // alone. Save and PointsAt take no notice of it.
  std::optional<std::string> fail;
  // Only attempts to change the setting are noted, failed ones included, as the entry is made
  // before the failure check. Save and PointsAt leave no trace, so an empty list means nobody
  // tried to touch the proxy.
  std::vector<std::string> calls;

  platform::Result<> Set(const std::string& host, int port) override {
    calls.push_back("set");
    if (fail) return platform::Fail(*fail);
    state = "manual " + host + ":" + std::to_string(port);
    return {};
  }
  platform::Result<> Clear() override {
    calls.push_back("clear");
    if (fail) return platform::Fail(*fail);
    state = "none";
    return {};
  }
  platform::Result<std::string> Save() override {
    if (keeps_nothing) return std::string();
    return state;
  }
  platform::Result<> Restore(const std::string& saved) override {
    calls.push_back("restore " + saved);
    if (fail) return platform::Fail(*fail);
    state = saved;
    return {};
  }
  platform::Result<bool> PointsAt(const std::string& host, int port) override {
    if (keeps_nothing) return true;
    return state == "manual " + host + ":" + std::to_string(port);
  }
};

class SysProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All tests of one process share this name, so each SetUp has to empty the folder its
    // predecessor may have left.
    dir = std::filesystem::temp_directory_path() / ("orbalin-sysproxy-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto protection = std::make_shared<platform::linux_backend::SealedProtection>((dir / "key").string(), false);
    auto opened = store::Store::Open((dir / "db").string(), protection);
    ASSERT_TRUE(opened) << opened.error().text;
    db = *opened;
    proxy = std::make_shared<MemoryProxy>();
  }
  void TearDown() override {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  // A read error and a missing record both come out as nullopt. A stored false is still a value,
  // so testing the result asks whether the record exists, not what it says.
  std::optional<store::Json> Stored(std::string_view key) {
    store::Json value;
    auto found = db->Get(key, value);
    if (!found || !*found) return std::nullopt;
    return value;
  }
  // Each call makes a new SysProxy, as after a restart of the program, so whatever a later clear
  // needs must have gone through the store.
  SysProxy Switch() { return SysProxy(proxy, db); }

  std::filesystem::path dir;
  std::shared_ptr<store::Store> db;
  std::shared_ptr<MemoryProxy> proxy;
};

TEST_F(SysProxyTest, ClearingPutsBackWhatTheUserHadBeforeTheFirstSet) {
  proxy->state = "manual 10.1.1.1:3128";
  ASSERT_TRUE(Switch().SetProxy("http://pac"));
  EXPECT_EQ(proxy->state, "manual 127.0.0.1:2081");
  EXPECT_EQ(Stored(store::kProxy), store::Json(true));
  ASSERT_TRUE(Switch().SetProxy("http://pac"));  // a second set keeps the first saving
  ASSERT_TRUE(Switch().UnSetProxy());
  EXPECT_EQ(proxy->state, "manual 10.1.1.1:3128");
  EXPECT_EQ(Stored(store::kProxy), store::Json(false));
  // The saving is used up by the clear, so a later set starts with a new one.
  EXPECT_FALSE(Stored(kProxyBefore));
}

TEST_F(SysProxyTest, AtStartASettingACrashLeftPointingAtUsIsCleared) {
  // Saved before the crash: put back.
  proxy->state = "manual 10.1.1.1:3128";
  ASSERT_TRUE(Switch().SetProxy("http://pac"));
  ASSERT_TRUE(Switch().UnSetProxy());
  EXPECT_EQ(proxy->state, "manual 10.1.1.1:3128");
  // Nothing saved, pointing at us: switched off.
  proxy->state = "manual 127.0.0.1:2081";
  // The clear above consumed the saving and left the flag false, so the address alone decides
  // here: it is ours, and there is nothing to put back.
  ASSERT_TRUE(Switch().UnSetProxy());
  EXPECT_EQ(proxy->state, "none");
}

TEST_F(SysProxyTest, ClearingWhenNothingWasSetLeavesTheUsersOwnProxyAlone) {
  proxy->state = "manual 10.1.1.1:3128";
  ASSERT_TRUE(Switch().UnSetProxy());
  EXPECT_EQ(proxy->state, "manual 10.1.1.1:3128");
  EXPECT_TRUE(proxy->calls.empty());
  // The flag is written even though the proxy was not touched.
  EXPECT_EQ(Stored(store::kProxy), store::Json(false));
}

TEST_F(SysProxyTest, ABackendThatKeepsNothingIsClearedAsItWasSet) {
  proxy->keeps_nothing = true;
  ASSERT_TRUE(Switch().SetProxy("http://pac"));
  ASSERT_TRUE(Switch().UnSetProxy());
  // No restore appears: an empty saving counts as none, and the clear switches the proxy off
  // instead.
  EXPECT_EQ(proxy->calls, (std::vector<std::string>{"set", "clear"}));
  EXPECT_FALSE(Stored(kProxyBefore));
}

TEST_F(SysProxyTest, FailuresCarryTheirTextsAndKeepTheFlag) {
  proxy->fail = "gsettings set org.gnome.system.proxy mode: exit status 1";
  auto set = Switch().SetProxy("http://127.0.0.1:8008/pac.js");
  ASSERT_FALSE(set);
  // The text names the PAC address given to SetProxy, so the user can enter it by hand, and ends
  // with the backend's own error.
  EXPECT_EQ(set.error().text,
            "设置系统代理失败, 请将系统代理手动设置为: http://127.0.0.1:8008/pac.js: "
            "gsettings set org.gnome.system.proxy mode: exit status 1");
  // The record is absent, not false: the store began empty and a failed set writes no flag.
  EXPECT_FALSE(Stored(store::kProxy));

  proxy->fail.reset();
  ASSERT_TRUE(Switch().SetProxy("http://pac"));
  proxy->fail = "kioslaverc: cannot replace the file";
  auto unset = Switch().UnSetProxy();
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().text, "清楚系统代理失败, 请手动操作: kioslaverc: cannot replace the file");
  // The flag stays as the successful set left it, since the proxy is in fact still on.
  EXPECT_EQ(Stored(store::kProxy), store::Json(true));
  EXPECT_TRUE(Stored(kProxyBefore));  // still there for the next try
}

}  // namespace
}  // namespace orbalin::pkg::sysproxy
